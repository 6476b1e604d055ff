// What the launcher's windows need from a window system; a backend (FLTK on
// Linux, USER32/GDI32 on Windows) implements it, tests use a headless one.
#pragma once

#include "ui/core/Dispatcher.h"
#include "ui/core/Form.h"
#include "ui/core/Graphics.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qm::ui {

// A one-shot or repeating timer on the UI thread, like the platform's timer
// control: enabled, it fires every interval until stopped.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void Start(int intervalMs, std::function<void()> onTimer) = 0;
    virtual void Stop() = 0;
};

// The options dialog's native widgets.
struct WidgetStyle {
    Color text;
    Color background;
    Font font;
};

class ComboBox {
public:
    virtual ~ComboBox() = default;
    // -1: no item selected.
    virtual int ItemIndex() const = 0;
    virtual void SetItemIndex(int index) = 0;
    virtual int Count() const = 0;
};

class CheckBox {
public:
    virtual ~CheckBox() = default;
    virtual bool Checked() const = 0;
    virtual void SetChecked(bool checked) = 0;
};

class PushButton {
public:
    virtual ~PushButton() = default;
    std::function<void()> OnClick;
};

enum class Placement { CenterScreen, CenterOverOwner };

class Toolkit {
public:
    virtual ~Toolkit() = default;

    virtual void SetTitle(const std::string& title) = 0;
    virtual const std::string& Title() const = 0;

    // A borderless window of the form's size for `form`, hidden until shown.
    virtual std::unique_ptr<WindowHost> CreateWindow(Form& form, Placement placement,
                                                     WindowHost* owner) = 0;
    // One of the window's pictures built into the program ("skin.bmp"): a
    // 24-bit bitmap or a PNG; nothing when there is none of that name or it
    // cannot be decoded.
    virtual ImagePtr LoadArtwork(const std::string& name) = 0;
    virtual std::unique_ptr<Timer> CreateTimer() = 0;

    virtual std::unique_ptr<ComboBox> CreateComboBox(WindowHost& window, const Rect& bounds,
                                                     const std::vector<std::string>& items,
                                                     const WidgetStyle& style) = 0;
    virtual std::unique_ptr<CheckBox> CreateCheckBox(WindowHost& window, const Rect& bounds,
                                                     const std::string& caption,
                                                     const WidgetStyle& style) = 0;
    virtual std::unique_ptr<PushButton> CreateButton(WindowHost& window, const Rect& bounds,
                                                     const std::string& caption,
                                                     const WidgetStyle& style) = 0;

    // A plain message box (one OK button, no icon) and an error box, both
    // titled with the application title; each waits until it is closed.
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void ShowError(const std::string& text) = 0;

    virtual UiDispatcher& Dispatcher() = 0;
    // Ends the message loop when it next runs.
    virtual void Terminate() = 0;
    virtual bool Terminated() const = 0;
    virtual void Run() = 0;
};

// Runs a window's handler: an error ends it and is shown in an error box
// titled with the application title; the program goes on.
template <typename Handler> void RunHandler(Toolkit& toolkit, Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        toolkit.ShowError(e.what());
    }
}

} // namespace qm::ui
