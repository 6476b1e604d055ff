/*
 * Builds the options dialog, fills its native widgets from a GameOptions record and writes the
 * record back on Apply. The constructor makes only the host window and the painted captions;
 * Create must follow, because it makes the widgets that ShowOptions and TakeOptions dereference,
 * and it ends by running FormCreate, which shapes the window and loads the options. Button clicks,
 * Esc and the close request all pass through Handle. Closing hides the window and enables the main
 * one again, so the same dialog and widgets serve the next Show.
 */
#include "ui/OptionsDialog.h"

#include "engine/client/Settings.h"
#include "platform/Files.h"
#include "ui/MainWindow.h"
#include "ui/core/SkinRegion.h"

namespace qm::ui {

namespace {

const Color kText = Color::FromColorValue(13290186);
const Color kListBack = Color::FromColorValue(5454895);
const Color kCheckBack = Color::FromColorValue(5453090);
const Color kButtonText = Color::FromColorValue(15263976);
const Font kBold{"MS Sans Serif", 11, true};

} // namespace

TForm1::TForm1(Toolkit& toolkit, TFMain& main)
    : DraggedForm(220, 300), Image1(*this, {0, 0, 220, 300}),
      Label1(*this, {35, 111, 56, 13}, "Resolution :", kText),
      Label2(*this, {28, 135, 63, 13}, "Color quality :", kText),
      Label3(*this, {27, 159, 64, 13}, "Refresh rate :", kText),
      Label4(*this, {32, 224, 27, 13}, "Loot :", kText),
      Label5(*this, {73, 88, 85, 13}, "Game settings ", kText, TextAlign::Left, kBold),
      Label6(*this, {67, 42, 98, 13}, "Updater settings ", kText, TextAlign::Left, kBold),
      toolkit_(toolkit), main_(main) {
    host_ = toolkit.CreateWindow(*this, Placement::CenterOverOwner, main.Host());
    AttachHost(host_.get());
    for (Label* caption : {&Label1, &Label2, &Label3, &Label4, &Label5, &Label6})
        caption->FitCaption = true;
    // The picture stays hidden and merely carries the skin: FormCreate takes it from here as the
    // window's background and shape.
    Image1.SetVisible(false);
    Image1.SetPicture(toolkit.LoadArtwork("options_skin.bmp"));
}

TForm1::~TForm1() = default;

void TForm1::Create() {
    const WidgetStyle list{kText, kListBack, {}};
    const WidgetStyle check{kText, kCheckBack, {}};
    const WidgetStyle button{kButtonText, {34, 53, 83}, {}};
    // In keyboard order; the flat buttons take no focus, as speed buttons
    // never do, so Tab starts at the first list.
    ComboBox1 =
        toolkit_.CreateComboBox(*host_, {100, 108, 93, 21},
                                {"640x480", "800x600", "1024x768", "1280x960", "1280x1024"}, list);
    ComboBox2 = toolkit_.CreateComboBox(*host_, {100, 132, 93, 21}, {"32 Bit", "16 Bit"}, list);
    ComboBox3 = toolkit_.CreateComboBox(*host_, {100, 156, 93, 21},
                                        {"60 hz", "75 hz", "85 hz", "100 hz"}, list);
    CheckBox1 = toolkit_.CreateCheckBox(*host_, {100, 182, 97, 17}, "Low Detail", check);
    CheckBox2 = toolkit_.CreateCheckBox(*host_, {100, 200, 97, 17}, "FullScreen", check);
    ComboBox4 = toolkit_.CreateComboBox(*host_, {66, 221, 127, 21},
                                        {"Finders Keepers", "Random", "Random including spoil",
                                         "By turn", "By turn including spoil"},
                                        list);
    CheckBox3 =
        toolkit_.CreateCheckBox(*host_, {31, 58, 169, 17}, "Create Backup before update", check);
    SpeedButton1 = toolkit_.CreateButton(*host_, {48, 256, 59, 25}, "Apply", button);
    SpeedButton2 = toolkit_.CreateButton(*host_, {114, 256, 59, 25}, "Cancel", button);
    SpeedButton1->OnClick = [this] { Handle(&TForm1::SpeedButton1Click); };
    SpeedButton2->OnClick = [this] { Handle(&TForm1::SpeedButton2Click); };
    // Comes last: FormCreate loads the options and sets all seven widgets, so each of them has to
    // exist by now.
    Handle(&TForm1::FormCreate);
}

void TForm1::Handle(void (TForm1::*handler)()) {
    RunHandler(toolkit_, [&] { (this->*handler)(); });
}

void TForm1::FormCreate() {
    if (const ImagePtr& skin = Image1.GetPicture()) {
        SetBackground(skin);
        host_->SetRegion(RegionFromSkin(*skin));
    }
    LoadGameOptions();
}

// Whatever was read before an error is shown all the same.
void TForm1::LoadGameOptions() {
    // The destructor runs on a normal return and also while an error from Load unwinds, and that
    // error still travels on to the caller. ShowOptions must not throw here, since an exception
    // leaving this destructor ends the program.
    struct ShowAfter {
        TForm1& dialog;
        ~ShowAfter() { dialog.ShowOptions(); }
    } show{*this};
    options_.Load(GameOptions::FileName(), main_.Settings);
}

void TForm1::SaveGameOptions() {
    // Without this step the file would get the values of the last load or save instead of what the
    // widgets show.
    TakeOptions();
    options_.Save(GameOptions::FileName(), main_.Settings);
}

void TForm1::ShowOptions() {
    // The record holds list positions, not texts: resolution 2 selects "1024x768" in the list
    // given in Create. Reordering those lists changes what a position means.
    ComboBox1->SetItemIndex(options_.resolution);
    ComboBox2->SetItemIndex(options_.colorDepth);
    ComboBox3->SetItemIndex(options_.refreshRate);
    CheckBox1->SetChecked(options_.lowDetail);
    CheckBox2->SetChecked(options_.fullScreen);
    ComboBox4->SetItemIndex(options_.loot);
    CheckBox3->SetChecked(options_.createBackup);
}

void TForm1::TakeOptions() {
    options_.resolution = ComboBox1->ItemIndex();
    options_.colorDepth = ComboBox2->ItemIndex();
    options_.refreshRate = ComboBox3->ItemIndex();
    options_.lowDetail = CheckBox1->Checked();
    options_.fullScreen = CheckBox2->Checked();
    options_.loot = ComboBox4->ItemIndex();
    options_.createBackup = CheckBox3->Checked();
}

void TForm1::SpeedButton1Click() {
    // With no options file nothing is written and the dialog just closes. If the save throws,
    // CloseDialog is not reached, so the dialog stays open with the choices still in it.
    if (platform::FileExists(GameOptions::FileName()))
        SaveGameOptions();
    CloseDialog();
}

void TForm1::SpeedButton2Click() {
    CloseDialog();
}

// Esc and the window system's close are Cancel, as in any dialog.
void TForm1::CloseRequested() {
    Handle(&TForm1::SpeedButton2Click);
}
void TForm1::EscapePressed() {
    Handle(&TForm1::SpeedButton2Click);
}

void TForm1::CloseDialog() {
    host_->Hide();
    main_.SetEnabled(true);
}

void TForm1::Show() {
    host_->Show();
}

} // namespace qm::ui
