// A window system without a display, for the window model's tests: windows
// remember what was asked of them, timers fire when told, message boxes are
// recorded, widgets are plain values.
#pragma once

#include "ui/core/Toolkit.h"

#include <map>
#include <vector>

namespace qm::ui::test {

class HeadlessWindow : public WindowHost {
public:
    Point Position() const override { return position; }
    void Move(Point p) override { position = p; }
    void Show() override { shown = true; }
    void Hide() override { shown = false; }
    void SetEnabled(bool e) override { enabled = e; }
    void SetRegion(const std::vector<Rect>& r) override {
        region = r;
        hasRegion = true;
    }
    void Invalidate(const Rect&) override {}

    Point position{100, 100};
    bool shown = false;
    bool enabled = true;
    bool hasRegion = false;
    std::vector<Rect> region;
};

class HeadlessTimer : public Timer {
public:
    void Start(int interval, std::function<void()> onTimer) override {
        intervalMs = interval;
        handler = std::move(onTimer);
        running = true;
    }
    void Stop() override { running = false; }
    void Fire() {
        if (running && handler)
            handler();
    }
    int intervalMs = 0;
    bool running = false;
    std::function<void()> handler;
};

class HeadlessComboBox : public ComboBox {
public:
    explicit HeadlessComboBox(int count) : count_(count) {}
    int ItemIndex() const override { return index_; }
    void SetItemIndex(int index) override { index_ = index >= 0 && index < count_ ? index : -1; }
    int Count() const override { return count_; }

private:
    int count_;
    int index_ = -1;
};

class HeadlessCheckBox : public CheckBox {
public:
    bool Checked() const override { return checked_; }
    void SetChecked(bool checked) override { checked_ = checked; }

private:
    bool checked_ = false;
};

class HeadlessToolkit : public Toolkit {
public:
    void SetTitle(const std::string& t) override { title = t; }
    const std::string& Title() const override { return title; }
    std::unique_ptr<WindowHost> CreateWindow(Form&, Placement, WindowHost*) override {
        auto window = std::make_unique<HeadlessWindow>();
        windows.push_back(window.get());
        return window;
    }
    // Pictures of the sizes the windows use, filled with one colour; the
    // skins carry their key colour in the top-left pixel only.
    ImagePtr LoadArtwork(const std::string& name) override;
    std::unique_ptr<Timer> CreateTimer() override {
        auto timer = std::make_unique<HeadlessTimer>();
        timers.push_back(timer.get());
        return timer;
    }
    std::unique_ptr<ComboBox> CreateComboBox(WindowHost&, const Rect&,
                                             const std::vector<std::string>& items,
                                             const WidgetStyle&) override {
        return std::make_unique<HeadlessComboBox>(static_cast<int>(items.size()));
    }
    std::unique_ptr<CheckBox> CreateCheckBox(WindowHost&, const Rect&, const std::string&,
                                             const WidgetStyle&) override {
        return std::make_unique<HeadlessCheckBox>();
    }
    std::unique_ptr<PushButton> CreateButton(WindowHost&, const Rect&, const std::string&,
                                             const WidgetStyle&) override {
        return std::make_unique<PushButton>();
    }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    UiDispatcher& Dispatcher() override { return dispatcher; }
    // The message loop's part: runs the routines that workers handed over.
    void Pump() { dispatcher.RunPending(); }
    void Terminate() override { terminated = true; }
    bool Terminated() const override { return terminated; }
    void Run() override {}

    std::string title;
    std::vector<HeadlessWindow*> windows;
    std::vector<HeadlessTimer*> timers;
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    // The test's thread is the UI thread; a worker's routines wait for Pump.
    UiDispatcher dispatcher{[] {}};
    bool terminated = false;
};

// A plain image of one colour.
ImagePtr SolidImage(int width, int height, uint32_t argb);

} // namespace qm::ui::test
