// The window system on Windows: plain USER32 and GDI32, PNG pictures decoded
// with WIC and drawn with AlphaBlend, nothing to ship beside the executable.
#pragma once

#include "ui/core/Toolkit.h"

#include <memory>
#include <string>

namespace qm::ui {

class DispatchWindow;

class Win32Toolkit : public Toolkit {
public:
    Win32Toolkit();
    ~Win32Toolkit() override;

    void SetTitle(const std::string& title) override { title_ = title; }
    const std::string& Title() const override { return title_; }
    std::unique_ptr<WindowHost> CreateWindow(Form& form, Placement placement,
                                             WindowHost* owner) override;
    ImagePtr LoadArtwork(const std::string& name) override;
    std::unique_ptr<Timer> CreateTimer() override;
    std::unique_ptr<ComboBox> CreateComboBox(WindowHost& window, const Rect& bounds,
                                             const std::vector<std::string>& items,
                                             const WidgetStyle& style) override;
    std::unique_ptr<CheckBox> CreateCheckBox(WindowHost& window, const Rect& bounds,
                                             const std::string& caption,
                                             const WidgetStyle& style) override;
    std::unique_ptr<PushButton> CreateButton(WindowHost& window, const Rect& bounds,
                                             const std::string& caption,
                                             const WidgetStyle& style) override;
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
    UiDispatcher& Dispatcher() override;
    void Terminate() override;
    bool Terminated() const override { return terminated_; }
    void Run() override;
    // Handles the messages waiting now, as Run does, and returns: for the
    // tests that drive the windows with messages of their own.
    void PumpPending();

private:
    std::string title_;
    std::unique_ptr<DispatchWindow> dispatchWindow_;
    std::unique_ptr<UiDispatcher> dispatcher_;
    bool terminated_ = false;
};

} // namespace qm::ui
