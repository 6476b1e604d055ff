// The window system on Linux: FLTK 1.3 on X11, the window shape cut with
// XShape.
#pragma once

#include "ui/core/Toolkit.h"

#include <atomic>
#include <memory>
#include <string>

namespace qm::ui {

// Implements the Toolkit interface on FLTK: it hands out windows, native controls and timers, and
// runs the event loop that serves them. Construct it on the UI thread before any window or text,
// because the constructor starts FLTK's thread support and sets the fonts. Run then loops until
// Terminate is called or no window is shown.
class FltkToolkit : public Toolkit {
public:
    FltkToolkit();
    ~FltkToolkit() override;

    // Applies to windows and message boxes made from now on; existing windows keep their title.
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

private:
    std::string title_;
    std::unique_ptr<UiDispatcher> dispatcher_;
    // Tested by Run before each wait, and never reset, so a Run after Terminate returns at once.
    bool terminated_ = false;
};

} // namespace qm::ui
