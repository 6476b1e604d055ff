// The window model with synthetic pointer input: no display involved.
#include "common/Errors.h"
#include "ui/HeadlessToolkit.h"
#include "ui/core/Gauge.h"
#include "ui/core/ImageButton.h"
#include "ui/core/Label.h"
#include "ui/core/SkinRegion.h"

#include <gtest/gtest.h>

namespace qm::ui {
namespace {

using test::SolidImage;

// A form that records what reaches its own surface.
class TestForm : public Form {
public:
    // At 200 by 100 the form holds both kInside and kOutside, so a move to kOutside leaves the
    // button but not the form.
    TestForm() : Form(200, 100) {}
    std::vector<std::string> surface;

protected:
    void FormMouseDown(MouseButton b, Point p) override { Record("down", b, p); }
    // A move comes without a button. Left is passed because Record writes nothing for it, which
    // gives "move 10,10".
    void FormMouseMove(Point p) override { Record("move", MouseButton::Left, p); }
    void FormMouseUp(MouseButton b, Point p) override { Record("up", b, p); }

private:
    void Record(const char* what, MouseButton b, Point p) {
        // The left button stays unnamed, so its press reads "down 20,20" while a middle one reads
        // "down middle 20,20".
        const char* name = b == MouseButton::Left     ? ""
                           : b == MouseButton::Right  ? " right"
                           : b == MouseButton::Middle ? " middle"
                                                      : " other";
        surface.push_back(std::string(what) + name + " " + std::to_string(p.x) + "," +
                          std::to_string(p.y));
    }
};

// Four separate images, so that a test can tell by comparison which of them a button holds at the
// moment.
const ImagePtr kNormal = SolidImage(4, 4, 0xff000001);
const ImagePtr kOver = SolidImage(4, 4, 0xff000002);
const ImagePtr kPressed = SolidImage(4, 4, 0xff000003);
const ImagePtr kStored = SolidImage(4, 4, 0xff000004);

// The button covers 10 to 59 both ways, so 20,20 is on it and 150,80 is on the form's bare
// surface.
const Point kInside{20, 20};
const Point kOutside{150, 80};

// A TImgBtn on a TestForm, with four pictures and handlers that write what they get into one list.
// As click and mouse events share that list, a test can check their order among each other.
class ImageButton : public ::testing::Test {
protected:
    void SetUp() override {
        // The stored picture goes in first; SetPictureNormal then replaces what is shown, so a
        // fresh button reads N and not S.
        button.SetPicture(kStored);
        button.SetPictureNormal(kNormal);
        button.SetPictureOver(kOver);
        button.SetPicturePressed(kPressed);
        button.OnClick = [this] { events.push_back("click"); };
        button.OnMouseEnter = [this](TWMMouse& m) { events.push_back("enter " + Hex(m.Msg)); };
        button.OnMouseLeave = [this](TWMMouse& m) { events.push_back("leave " + Hex(m.Msg)); };
        button.OnMouseDown = [this](TWMMouse& m) { events.push_back("down " + Hex(m.Msg)); };
        button.OnMouseUp = [this](TWMMouse& m) { events.push_back("up " + Hex(m.Msg)); };
    }
    static std::string Hex(uint32_t msg) {
        char text[16];
        std::snprintf(text, sizeof text, "%04X", msg);
        return text;
    }
    // What the button shows: N, O, P, S(tored) or - for nothing.
    std::string Shown() const {
        // S is also the answer for a picture that is none of the three, so a test that brings a
        // picture of its own has to compare GetPicture itself.
        const ImagePtr& p = button.GetPicture();
        return !p ? "-" : p == kNormal ? "N" : p == kOver ? "O" : p == kPressed ? "P" : "S";
    }

    // The form is declared before the button, because the button is built on it and has to be
    // destroyed first.
    TestForm form;
    TImgBtn button{form, {10, 10, 50, 50}};
    std::vector<std::string> events;
};

// The steps run on one button and each starts from the state the one before left, so they can be
// neither reordered nor taken out singly. While the button is held, leaving shows the normal
// picture but keeps Pressed, which is why coming back shows the pressed picture again.
TEST_F(ImageButton, FollowsItsStateTable) {
    struct Step {
        const char* action;
        std::function<void(TestForm&)> input;
        bool hovered, pressed;
        const char* shown;
    } steps[] = {
        {"created and loaded", [](TestForm&) {}, false, false, "N"},
        {"pointer enters", [](TestForm& f) { f.MouseMove(kInside); }, true, false, "O"},
        {"button down", [](TestForm& f) { f.MouseDown(MouseButton::Left, kInside); }, true, true,
         "P"},
        {"button up over it", [](TestForm& f) { f.MouseUp(MouseButton::Left, kInside); }, true,
         false, "O"},
        {"down again", [](TestForm& f) { f.MouseDown(MouseButton::Left, kInside); }, true, true,
         "P"},
        {"leaves while held", [](TestForm& f) { f.MouseMove(kOutside); }, false, true, "N"},
        {"comes back, still held", [](TestForm& f) { f.MouseMove(kInside); }, true, true, "P"},
        {"leaves again", [](TestForm& f) { f.MouseMove(kOutside); }, false, true, "N"},
        {"up outside", [](TestForm& f) { f.MouseUp(MouseButton::Left, kOutside); }, false, false,
         "N"},
        {"enters and leaves",
         [](TestForm& f) {
             // Both moves happen within one step, so only the state after the leave is checked.
             f.MouseMove(kInside);
             f.MouseMove(kOutside);
         },
         false, false, "N"},
    };
    for (const Step& s : steps) {
        s.input(form);
        EXPECT_EQ(button.Hovered, s.hovered) << s.action;
        EXPECT_EQ(button.Pressed, s.pressed) << s.action;
        EXPECT_EQ(Shown(), s.shown) << s.action;
    }
    // One click only: the release outside completed none.
    EXPECT_EQ(std::count(events.begin(), events.end(), "click"), 1);
    // The click is reported before the up event of the same release. A handler for the up event
    // can therefore count on the click having run.
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 4),
              (std::vector<std::string>{"enter B013", "down 0201", "click", "up 0202"}));
}

// Each case builds a form and button of its own, and the fixture's pair stays out of it. A missing
// picture shows as nothing: without an over picture, a release on the button gives "-". Entering
// is the exception, as the normal picture then stays.
TEST_F(ImageButton, EdgeCases) {
    struct Case {
        const char* name;
        std::function<void(TImgBtn&)> setUp;
        // Each input is paired with the letter of the picture expected right after it.
        std::vector<std::pair<std::function<void(TestForm&)>, const char*>> steps;
    } cases[] = {
        {"same picture three times",
         [](TImgBtn& b) {
             // With one picture in all three places every state reads O, so the changes between
             // states must not lose it.
             b.SetPictureNormal(kOver);
             b.SetPictureOver(kOver);
             b.SetPicturePressed(kOver);
         },
         {{[](TestForm& f) { f.MouseMove(kInside); }, "O"},
          {[](TestForm& f) { f.MouseDown(MouseButton::Left, kInside); }, "O"},
          {[](TestForm& f) { f.MouseUp(MouseButton::Left, kInside); }, "O"}}},
        {"no over picture",
         [](TImgBtn& b) { b.SetPictureOver(nullptr); },
         {{[](TestForm& f) { f.MouseMove(kInside); }, "N"},
          {[](TestForm& f) { f.MouseDown(MouseButton::Left, kInside); }, "P"},
          {[](TestForm& f) { f.MouseUp(MouseButton::Left, kInside); }, "-"},
          {[](TestForm& f) { f.MouseMove(kOutside); }, "N"}}},
        {"no normal picture",
         [](TImgBtn& b) {
             // PictureNormal is assigned directly, because its setter would change the shown
             // picture at once. The gap therefore only shows when the pointer leaves and the
             // normal picture is asked for, which gives "-".
             b.SetPicture(kStored);
             b.PictureNormal = nullptr;
         },
         {{[](TestForm& f) {
               f.MouseMove({12, 12});
           },
           "O"},
          {[](TestForm& f) { f.MouseMove(kOutside); }, "-"}}},
        {"not supported: a plain picture",
         [](TImgBtn& b) { b.Supported = false; },
         {{[](TestForm& f) { f.MouseMove(kInside); }, "N"},
          {[](TestForm& f) { f.MouseDown(MouseButton::Left, kInside); }, "N"},
          {[](TestForm& f) { f.MouseUp(MouseButton::Left, kInside); }, "N"},
          {[](TestForm& f) { f.MouseMove(kOutside); }, "N"}}},
    };
    for (const Case& c : cases) {
        TestForm f;
        TImgBtn b(f, {10, 10, 50, 50});
        b.SetPicture(kStored);
        b.SetPictureNormal(kNormal);
        b.SetPictureOver(kOver);
        b.SetPicturePressed(kPressed);
        int clicks = 0, fired = 0;
        b.OnClick = [&] { ++clicks; };
        // One counter serves all four mouse events, so a zero at the end rules out each of them.
        b.OnMouseEnter = b.OnMouseLeave = b.OnMouseDown = b.OnMouseUp = [&](TWMMouse&) { ++fired; };
        // The case's change comes after the full set of pictures and handlers, so it has to name
        // only what differs.
        c.setUp(b);
        int i = 0;
        for (auto& [input, shown] : c.steps) {
            input(f);
            const ImagePtr& p = b.GetPicture();
            const std::string now = !p              ? "-"
                                    : p == kNormal  ? "N"
                                    : p == kOver    ? "O"
                                    : p == kPressed ? "P"
                                                    : "S";
            EXPECT_EQ(now, shown) << c.name << " step " << i++;
        }
        // With Supported off the shown picture and both flags stay as they were and no mouse event
        // is reported, but press and release still make a click.
        if (!b.Supported) {
            EXPECT_EQ(fired, 0) << c.name;
            EXPECT_FALSE(b.Hovered || b.Pressed) << c.name;
            EXPECT_EQ(clicks, 1) << c.name; // still a clickable picture
        }
    }
}

TEST_F(ImageButton, HiddenUnderThePointerGetsItsLeave) {
    form.MouseMove(kInside);
    // Hiding brings the leave by itself, without any movement of the pointer. Otherwise Hovered
    // would stay set on a button that can't be seen.
    button.SetVisible(false);
    EXPECT_FALSE(button.Hovered);
    EXPECT_EQ(events.back(), "leave B014");
    form.MouseMove({21, 21}); // no enter while hidden
    EXPECT_EQ(events.back(), "leave B014");
    // Showing the button under a resting pointer doesn't count as entering; that takes the next
    // move.
    button.SetVisible(true);
    EXPECT_EQ(Shown(), "N"); // shown again: its normal picture
    form.MouseMove({22, 22});
    EXPECT_EQ(events.back(), "enter B013");
    EXPECT_EQ(Shown(), "O");
}

TEST_F(ImageButton, PressingOneAndReleasingOnAnotherClicksNeither) {
    // This button covers 100 to 149 across, clear of the first one, so 120,20 is on it alone.
    TImgBtn other(form, {100, 10, 50, 50});
    other.SetPictureNormal(kNormal);
    other.SetPictureOver(kOver);
    other.SetPicturePressed(kPressed);
    int otherClicks = 0;
    other.OnClick = [&] { ++otherClicks; };
    form.MouseMove(kInside);
    form.MouseDown(MouseButton::Left, kInside);
    // The first button holds the capture since the press, so the one now under the pointer gets no
    // enter and keeps its normal picture.
    form.MouseMove({120, 20});
    EXPECT_FALSE(other.Hovered);
    EXPECT_EQ(other.GetPicture(), kNormal);
    // The release goes to the button that was pressed, and as the pointer is not over it, it makes
    // no click. Ending the capture then brings the other button its enter without a further move.
    form.MouseUp(MouseButton::Left, {120, 20});
    EXPECT_EQ(otherClicks, 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "click"), 0);
    EXPECT_TRUE(other.Hovered); // capture over: the pointer is over it now
}

TEST_F(ImageButton, NewNormalPictureShowsAtOnce) {
    form.MouseMove(kInside);
    const ImagePtr fresh = SolidImage(4, 4, 0xff000009);
    // The pointer is over the button here, yet the new normal picture replaces the over picture
    // straight away. The over picture returns with the next enter.
    button.SetPictureNormal(fresh);
    EXPECT_EQ(button.GetPicture(), fresh);
    form.MouseMove(kOutside);
    form.MouseMove(kInside);
    EXPECT_EQ(Shown(), "O");
}

// Hovering and pressing pick their control differently: the topmost one under the pointer gets the
// enter even when disabled, while a press goes to the first enabled one beneath.
TEST(FormDelivery, DisabledControlsHoverButPassButtonsBeneath) {
    TestForm form;
    Picture below(form, {0, 0, 100, 100});
    int belowClicks = 0;
    below.OnClick = [&] { ++belowClicks; };
    // Lies wholly within the picture made before it, so kInside is on both and the later one is on
    // top.
    TImgBtn top(form, {10, 10, 50, 50});
    top.SetPictureNormal(kNormal);
    top.SetPictureOver(kOver);
    int topClicks = 0;
    top.OnClick = [&] { ++topClicks; };
    top.SetEnabled(false);

    form.MouseMove(kInside);
    EXPECT_TRUE(top.Hovered); // enter reaches a disabled control
    form.MouseDown(MouseButton::Left, kInside);
    form.MouseUp(MouseButton::Left, kInside);
    EXPECT_EQ(topClicks, 0);
    EXPECT_EQ(belowClicks, 1);
    EXPECT_FALSE(top.Pressed);

    below.SetEnabled(false); // now nothing enabled there: the form's own surface
    // With both controls disabled the press falls through to the form, which takes it with the
    // middle button too.
    form.MouseDown(MouseButton::Middle, kInside);
    EXPECT_EQ(form.surface, std::vector<std::string>{"down middle 20,20"});
}

TEST(FormDelivery, SurfacePressesDragWithAnyButtonAndHoldTheCapture) {
    TestForm form;
    Label label(form, {0, 0, 40, 20}, "status", {});
    // A press on the bare surface captures the pointer for the form until the button goes up,
    // whichever button it was.
    form.MouseDown(MouseButton::Right, {100, 50});
    form.MouseMove({10, 10}); // over the label, still the form's
    form.MouseUp(MouseButton::Right, {10, 10});
    form.MouseMove({11, 11});                    // over the label: no longer the form's
    form.MouseDown(MouseButton::Left, {10, 10}); // a press on the label is the label's
    // Three of the five inputs are the form's; the last move and the last press belong to the
    // label.
    EXPECT_EQ(form.surface,
              (std::vector<std::string>{"down right 100,50", "move 10,10", "up right 10,10"}));
}

// Back, forward and the rest press nothing and drag nothing; a form under a
// modal window takes no input at all, and nothing stays lit on it.
TEST_F(ImageButton, OtherButtonsAndADisabledFormDoNothing) {
    int clicks = 0;
    // Replaces the fixture's handler, so clicks are counted here and not written to events.
    button.OnClick = [&] { ++clicks; };
    form.MouseMove(kInside);
    form.MouseDown(MouseButton::Other, kInside);
    form.MouseUp(MouseButton::Other, kInside);
    // Still the over picture: a press with another button doesn't even show the pressed one.
    EXPECT_EQ(Shown(), "O");
    form.MouseDown(MouseButton::Other, kOutside); // no drag starts
    form.MouseUp(MouseButton::Other, kOutside);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(form.surface.empty());

    form.surface.clear();
    form.MouseMove(kInside);
    // Disabling the form sends the leave at once. With no input coming through afterwards, nothing
    // else could put the button's light out.
    form.SetEnabled(false);
    EXPECT_EQ(Shown(), "N"); // its leave came with the modal window
    form.MouseMove(kInside);
    form.MouseDown(MouseButton::Left, kInside);
    form.MouseUp(MouseButton::Left, kInside);
    // This one is aimed at the bare surface, to show that the form itself is closed to input and
    // not only its controls.
    form.MouseDown(MouseButton::Left, kOutside);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(Shown(), "N");
    EXPECT_TRUE(form.surface.empty());

    // Enabling the form again brings everything back: a move, a press and a release make the one
    // click expected.
    form.SetEnabled(true);
    form.MouseMove(kInside);
    form.MouseDown(MouseButton::Left, kInside);
    form.MouseUp(MouseButton::Left, kInside);
    EXPECT_EQ(clicks, 1);
}

// Measures every character as 7 pixels and records the font heights used.
class MeasuringCanvas : public Canvas {
public:
    void DrawImage(const Image&, int, int) override {}
    void DrawImageScaled(const Image&, const Rect&) override {}
    void FillRect(const Rect&, Color) override {}
    void DrawText(const std::string&, const Rect&, Color, const Font& font, TextAlign) override {
        // Each Paint adds one entry, so the list has the labels' heights in the order they are
        // painted.
        heights.push_back(font.height);
    }
    int TextWidth(const std::string& text, const Font& font) override {
        // The 7 pixels hold at height 11 and other heights scale from there. Multiplying before
        // dividing rounds just once: 12 characters at height 9 give 756 / 11, so 68.
        return static_cast<int>(text.size()) * font.height * 7 / 11;
    }
    void PushClip(const Rect&) override {}
    void PopClip() override {}
    std::vector<int> heights;
};

TEST(LabelCaption, AFittingCaptionTakesASmallerFontThanItsEndIsCut) {
    TestForm form;
    // At height 11 the caption is exactly 84 wide, so a width equal to the label's still counts as
    // fitting.
    Label fits(form, {0, 0, 84, 13}, "Resolution :", {}); // 12 characters of 7 pixels
    // Height 10 would need 12 * 10 * 7 / 11 = 76 pixels, which is too many for 70, so the search
    // has to go on to 9.
    Label wide(form, {0, 20, 70, 13}, "Resolution :", {});
    Label status(form, {0, 40, 70, 13}, "Resolution :", {});
    // Only height 1 would get the caption into 10 pixels (84 / 11 = 7), so it is the lower limit
    // that stops the shrinking here.
    Label tiny(form, {0, 60, 10, 13}, "Resolution :", {});
    // The status label is left out, so it keeps the full height although it is just as narrow as
    // the wide one.
    fits.FitCaption = wide.FitCaption = tiny.FitCaption = true;
    MeasuringCanvas canvas;
    for (Label* label : {&fits, &wide, &status, &tiny})
        label->Paint(canvas);
    // 84 fits at 11; 70 needs 9 (12 * 9 * 7 / 11 = 68); the status line is
    // cut instead; nothing goes below the smallest readable size.
    EXPECT_EQ(canvas.heights, (std::vector<int>{11, 9, 11, Label::kSmallestFont}));
}

// Points are relative to the window, so moving the window changes the pointer's point as well.
// Each move therefore adds the distance from the grabbed point, not from the last one.
TEST(FormDelivery, DragMovesTheWindowSoTheGrabbedPointStays) {
    test::HeadlessWindow window;
    window.position = {300, 200};
    DragState drag;
    drag.Down({40, 30});
    // From 40,30 to 45,20 is +5 and -10, which takes the window from 300,200 to 305,190.
    drag.Move(window, {45, 20}); // pointer moved by +5, -10
    EXPECT_EQ(window.position.x, 305);
    EXPECT_EQ(window.position.y, 190);
    // A distance of zero must leave the window alone, or it would creep on while the pointer
    // rests.
    drag.Move(window, {40, 30}); // the window followed: the point is under the pointer again
    EXPECT_EQ(window.position.x, 305);
    drag.Up();
    // After Up there is no grabbed point any more, so even a long move changes nothing.
    drag.Move(window, {90, 90});
    EXPECT_EQ(window.position.x, 305);
}

// The steps build on each other, each starting from the maximum and position the last one left.
// Percent are cut, not rounded: 1 of 3 is 33, and 104 of 300 is 34.
TEST(Gauge, WholePercentClampingAndMaximum) {
    TestForm form;
    TGauge gauge(form, {0, 0, 100, 5}, {0, 0, 0}, {255, 0, 0});
    EXPECT_EQ(gauge.MaxValue(), 100);
    struct Step {
        const char* name;
        std::function<void()> act;
        int32_t max, position, percent;
        bool repaint;
    } steps[] = {
        {"beyond the maximum", [&] { gauge.SetProgress(150); }, 100, 100, 100, true},
        {"below zero", [&] { gauge.SetProgress(-5); }, 100, 0, 0, true},
        {"thirds",
         [&] {
             // The maximum goes first here and in the next step, since a position is held to the
             // maximum of the moment.
             gauge.SetMaxValue(3);
             gauge.SetProgress(1);
         },
         3, 1, 33, true},
        {"finer maximum",
         [&] {
             // With the position still at 1, the new maximum brings the percentage to 0 before it
             // returns to 33. That is why this step repaints although it ends at the percentage it
             // began with. In the other order, 100 would be cut to the old maximum of 3.
             gauge.SetMaxValue(300);
             gauge.SetProgress(100);
         },
         300, 100, 33, true},
        {"next whole percent", [&] { gauge.SetProgress(102); }, 300, 102, 34, true},
        {"within the percent: no repaint", [&] { gauge.SetProgress(104); }, 300, 104, 34, false},
        {"new maximum pulls the position", [&] { gauge.SetMaxValue(50); }, 50, 50, 100, true},
        {"maximum 0", [&] { gauge.SetMaxValue(0); }, 0, 0, 0, true},
    };
    for (const Step& s : steps) {
        // Takes away the damage of building the gauge or of earlier steps, so the check after the
        // act sees only what this step caused.
        form.TakeDamage();
        s.act();
        EXPECT_EQ(gauge.MaxValue(), s.max) << s.name;
        EXPECT_EQ(gauge.Progress(), s.position) << s.name;
        EXPECT_EQ(gauge.PercentDone(), s.percent) << s.name;
        EXPECT_EQ(!form.TakeDamage().Empty(), s.repaint) << s.name;
    }
    try {
        // A negative maximum throws and is not clamped, unlike a negative position, which becomes
        // 0.
        gauge.SetMaxValue(-1);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Value must be between 1 and 2147483647");
    }
}

// Checks the region by exclusion and by area: no rectangle holds a hole, none reaches past the
// right or bottom edge, and the areas add up to the 16 pixels that are left.
TEST(Skin, RegionIsTheSkinLessEveryKeyPixel) {
    // Copies the solid image into one of its own, whose pixels can be changed.
    auto skin = std::make_shared<Image>(*SolidImage(5, 4, 0xff102030));
    // The first and the last pixel are among them, so rows that begin or end with a hole are tried
    // as well as holes in the middle.
    const std::vector<Point> holes = {{0, 0}, {3, 1}, {4, 3}, {2, 2}};
    for (Point p : holes)
        skin->pixels[static_cast<size_t>(p.y) * 5 + p.x] = 0xff00ff18;
    const std::vector<Rect> region = RegionFromSkin(*skin);
    int covered = 0;
    for (const Rect& r : region) {
        // Rectangles that overlap count twice, so a region that covers the rest of the skin with
        // overlaps would come out above 16.
        covered += r.width * r.height;
        for (Point p : holes)
            EXPECT_FALSE(r.Contains(p)) << p.x << "," << p.y;
        EXPECT_LE(r.Right(), 5);
        EXPECT_LE(r.Bottom(), 4);
    }
    EXPECT_EQ(covered, 5 * 4 - 4);
}

} // namespace
} // namespace qm::ui
