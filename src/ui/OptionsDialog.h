// The options dialog: a few settings of the game's "system\option.ini" and
// the launcher's backup switch. Created hidden at start and loaded once.
#pragma once

#include "ui/GameOptions.h"
#include "ui/core/Label.h"
#include "ui/core/Picture.h"
#include "ui/core/Toolkit.h"

#include <memory>
#include <string>

namespace qm::ui {

class TFMain;

class TForm1 : public DraggedForm {
public:
    TForm1(Toolkit& toolkit, TFMain& main);
    ~TForm1() override;

    // Creates the native widgets and runs FormCreate, with the main window's
    // error handling.
    void Create();
    void FormCreate();
    void LoadGameOptions();
    void SaveGameOptions();
    void SpeedButton1Click(); // Apply
    void SpeedButton2Click(); // Cancel
    void CloseRequested() override;
    void EscapePressed() override;
    void Show();

    Picture Image1;
    Label Label1, Label2, Label3, Label4, Label5, Label6;
    std::unique_ptr<PushButton> SpeedButton1, SpeedButton2;
    std::unique_ptr<ComboBox> ComboBox1, ComboBox2, ComboBox3;
    std::unique_ptr<CheckBox> CheckBox1, CheckBox2;
    std::unique_ptr<ComboBox> ComboBox4;
    std::unique_ptr<CheckBox> CheckBox3;

    WindowHost& Host() { return *host_; }

private:
    void Handle(void (TForm1::*handler)());
    void CloseDialog();
    // The model on the widgets, and back.
    void ShowOptions();
    void TakeOptions();

    Toolkit& toolkit_;
    TFMain& main_;
    std::unique_ptr<WindowHost> host_;
    GameOptions options_;
};

} // namespace qm::ui
