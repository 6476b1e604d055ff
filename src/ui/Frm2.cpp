/*
 * Runs the options dialog: a few values of the game's option.ini and the launcher's backup switch
 * are shown in lists and check boxes, and written back on Apply. The constructor makes the window
 * and loads the skin; Create then builds the controls and, through FormCreate, shapes the window
 * and fills the controls from the file. Create must therefore come before any use of the controls.
 * Both buttons end in CloseDialog, which hides the window and gives input back to the main window,
 * so the same form can be shown again.
 */
#include "ui/Frm2.h"

#include "common/IntConv.h"
#include "engine/Settings.h"
#include "platform/Files.h"
#include "platform/Profile.h"
#include "platform/Shell.h"
#include "ui/UnitMain.h"
#include "ui/core/Skin.h"

namespace qm::ui {

namespace {

const Color kText = Color::FromColorValue(13290186);
const Color kListBack = Color::FromColorValue(5454895);
const Color kCheckBack = Color::FromColorValue(5453090);
const Color kButtonText = Color::FromColorValue(15263976);
const Font kBold{"MS Sans Serif", 11, true};

// sum is width plus height, the key by which a loaded size is found; the two texts are what gets
// written. The sums in the table all differ, so one number picks one row: 1280x960 gives 2240,
// 1280x1024 gives 2304.
struct Resolution {
    int sum;
    const char* width;
    const char* height;
};
// The rows stand in the item order of ComboBox1, because the list index is used directly as the
// row number.
constexpr Resolution kResolutions[] = {{1120, "640", "480"},
                                       {1400, "800", "600"},
                                       {1792, "1024", "768"},
                                       {2240, "1280", "960"},
                                       {2304, "1280", "1024"}};
// Same order as the items of ComboBox3: index 2 is 85 in both.
constexpr int kRates[] = {60, 75, 85, 100};

int IndexOf(const int* values, int count, int value) {
    for (int i = 0; i < count; ++i)
        if (values[i] == value)
            return i;
    return -1;
}

} // namespace

int32_t ReadIniInteger(const std::string& file, const std::string& section, const std::string& key,
                       int32_t defaultValue) {
    int32_t value = 0;
    // value counts only once the conversion has succeeded; text it refuses gives the default.
    return TryStrToInt(platform::ReadProfileString(file, section, key, ""), value) ? value
                                                                                   : defaultValue;
}

bool ReadIniBool(const std::string& file, const std::string& section, const std::string& key,
                 bool defaultValue) {
    // The default goes in as text, so a missing key passes through StrToBool just as a written one
    // does.
    return StrToBool(
        platform::ReadProfileString(file, section, key, defaultValue ? "true" : "false"));
}

// main must already have its own window, which becomes the owner of this one.
TForm1::TForm1(Toolkit& toolkit, TFMain& main, const std::string& assetsDir)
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
    // Image1 only holds the skin: FormCreate makes it the window's background and derives the
    // window's shape from it.
    Image1.SetVisible(false);
    Image1.SetPicture(toolkit.LoadImage(assetsDir + "options_skin.bmp"));
}

TForm1::~TForm1() = default;

void TForm1::Create() {
    const WidgetStyle list{kText, kListBack, {}};
    const WidgetStyle check{kText, kCheckBack, {}};
    const WidgetStyle button{kButtonText, {34, 53, 83}, {}};
    // In keyboard order.
    SpeedButton1 = toolkit_.CreateButton(*host_, {48, 256, 59, 25}, "Apply", button);
    SpeedButton2 = toolkit_.CreateButton(*host_, {114, 256, 59, 25}, "Cancel", button);
    ComboBox1 =
        toolkit_.CreateComboBox(*host_, {100, 108, 93, 21},
                                {"640x480", "800x600", "1024x768", "1280x960", "1280x1024"}, list);
    ComboBox2 = toolkit_.CreateComboBox(*host_, {100, 132, 93, 21}, {"32 Bit", "16 Bit"}, list);
    ComboBox3 = toolkit_.CreateComboBox(*host_, {100, 156, 93, 21},
                                        {"60 hz", "75 hz", "85 hz", "100 hz"}, list);
    CheckBox1 = toolkit_.CreateCheckBox(*host_, {100, 182, 97, 17}, "Low Detail", check);
    CheckBox2 = toolkit_.CreateCheckBox(*host_, {100, 200, 97, 17}, "FullScreen", check);
    // The item index is itself the PartyLooting value, 0 to 4, with no table between, so
    // reordering these texts would change the meaning of what is saved.
    ComboBox4 = toolkit_.CreateComboBox(*host_, {66, 221, 127, 21},
                                        {"Finders Keepers", "Random", "Random including spoil",
                                         "By turn", "By turn including spoil"},
                                        list);
    CheckBox3 =
        toolkit_.CreateCheckBox(*host_, {31, 58, 169, 17}, "Create Backup before update", check);
    SpeedButton1->OnClick = [this] { Handle(&TForm1::SpeedButton1Click); };
    SpeedButton2->OnClick = [this] { Handle(&TForm1::SpeedButton2Click); };
    // Comes last, because loading the options sets the controls made above.
    Handle(&TForm1::FormCreate);
}

void TForm1::Handle(void (TForm1::*handler)()) {
    RunHandler(toolkit_, [&] { (this->*handler)(); });
}

// Worked out anew on each call, so loading and saving reach the same file only while the current
// directory stays the same.
std::string TForm1::GameOptionsFile() {
    return platform::CurrentDirectory() + "\\system\\option.ini";
}

void TForm1::FormCreate() {
    if (const ImagePtr& skin = Image1.GetPicture()) {
        SetBackground(skin);
        host_->SetRegion(RegionFromSkin(*skin));
    }
    LoadGameOptions();
}

void TForm1::LoadGameOptions() {
    const std::string file = GameOptionsFile();
    // 1024 and 768 add up to 1792, which selects item 2. With both keys missing the sum is 0,
    // which matches no row and leaves the list as it was.
    const int sum = ReadIniInteger(file, "Video", "GamePlayViewportX", 0) +
                    ReadIniInteger(file, "Video", "GamePlayViewportY", 0);
    for (int i = 0; i < 5; ++i)
        if (kResolutions[i].sum == sum)
            ComboBox1->SetItemIndex(i);
    const int bits = ReadIniInteger(file, "Video", "ColorBits", 0);
    if (bits == 32 || bits == 16)
        ComboBox2->SetItemIndex(bits == 32 ? 0 : 1);
    const int rate = IndexOf(kRates, 4, ReadIniInteger(file, "Video", "RefreshRate", 0));
    if (rate >= 0)
        ComboBox3->SetItemIndex(rate);
    CheckBox1->SetChecked(ReadIniBool(file, "Video", "IsKeepMinFrameRate", true));
    CheckBox2->SetChecked(ReadIniBool(file, "Video", "StartupFullScreen", false));
    const int loot = ReadIniInteger(file, "Game", "PartyLooting", 0);
    // Unlike the lists above, a value out of range clears the selection: 7 gives -1. A missing key
    // reads as 0 and selects the first item.
    ComboBox4->SetItemIndex(loot >= 0 && loot <= 4 ? loot : -1);
    // This switch comes from the main window's settings, not from option.ini, and only the exact
    // text "1" checks the box.
    CheckBox3->SetChecked(main_.Settings[kCreateBackup] == "1");
}

void TForm1::SaveGameOptions() {
    const std::string file = GameOptionsFile();
    auto write = [&](const char* section, const char* key, const std::string& value) {
        platform::WriteProfileString(file, section, key, value);
    };
    // Without a selected resolution or rate those keys stay as they are:
    // empty values would leave the game with settings it cannot use.
    const int resolution = ComboBox1->ItemIndex();
    if (resolution >= 0 && resolution < 5) {
        // Both numbers come from one row, so their sum finds the same item on the next load.
        write("Video", "GamePlayViewportX", kResolutions[resolution].width);
        write("Video", "GamePlayViewportY", kResolutions[resolution].height);
    }
    write("Video", "ColorBits", ComboBox2->ItemIndex() == 0 ? "32" : "16");
    const int rate = ComboBox3->ItemIndex();
    if (rate >= 0 && rate < 4)
        write("Video", "RefreshRate", std::to_string(kRates[rate]));
    write("Video", "IsKeepMinFrameRate", CheckBox1->Checked() ? "true" : "false");
    write("Video", "StartupFullScreen", CheckBox2->Checked() ? "true" : "false");
    write("Game", "PartyLooting", std::to_string(ComboBox4->ItemIndex()));
    ApplyCreateBackup(main_.Settings, CheckBox3->Checked() ? "1" : "0");
}

// Without an option.ini nothing is saved, the backup switch included, and the dialog just closes.
// An exception while saving skips CloseDialog, so the dialog stays open with what the player
// chose.
void TForm1::SpeedButton1Click() {
    if (platform::FileExists(GameOptionsFile()))
        SaveGameOptions();
    CloseDialog();
}

void TForm1::SpeedButton2Click() {
    CloseDialog();
}

// The main window was disabled when it opened this dialog, so every way out has to enable it
// again.
void TForm1::CloseDialog() {
    host_->Hide();
    main_.Host()->SetEnabled(true);
}

// Only shows the window: the controls keep what they hold, and disabling the main window is up to
// the caller.
void TForm1::Show() {
    host_->Show();
}

} // namespace qm::ui
