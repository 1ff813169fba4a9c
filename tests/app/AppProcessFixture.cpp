/*
 * Runs the real updater and the simulator service as child processes on the test's own display and
 * runtime folder, and drives the updater through xdotool and import command lines. SetUp brings up
 * the display, runtime folder, work folder and service, waits until the simulator answers "status"
 * and plugs one DAC. StartUpdater then starts the updater, whose window IDs, bounds and captured
 * pictures the other helpers read. The DAC's progress is seen only through the simulator's
 * "status" text, via UpdateLine. TearDown releases the updater first, then the service, then the
 * folders and display they both use.
 */
#include "AppProcessFixture.h"

#include "app/Application.h"

void AppProcessFixture::SetUp()
{
    ASSERT_TRUE(m_updaterFile.existsAsFile());
    if (!m_simulatorFile.existsAsFile())
        GTEST_SKIP() << "the simulator service tool (vuxa-dac-sim) is not built here";

    m_display = std::make_unique<PrivateDisplay>();
    ASSERT_TRUE(m_display->IsValid()) << "no X server of the test's own (Xvfb)";
    m_runtime = std::make_unique<PrivateRuntime>();
    ASSERT_TRUE(m_runtime->IsValid());
    m_work = std::make_unique<TempFolder>("vuxa-app-test");
    ASSERT_TRUE(m_work->IsValid());

    StartService();
    // StartService is virtual and asserts inside itself, so a fatal failure there only returns
    // from it; this check keeps SetUp from going on without a service.
    if (HasFatalFailure())
        return;
    // The service may not answer right after starting, so "status" is polled before the DAC is
    // plugged in.
    ASSERT_TRUE(WaitFor([this] { return Simulator({"status"}).has_value(); }));
    ASSERT_TRUE(Simulator({"plug"}).has_value());
}

void AppProcessFixture::StartService()
{
    m_service = std::make_unique<ProgramProcess>(
        std::vector<std::string>{m_simulatorFile.getFullPathName().toStdString(), "serve"});
    ASSERT_TRUE(m_service->Started());
}

void AppProcessFixture::TearDown()
{
    m_app.reset();
    if (m_service != nullptr)
    {
        // m_service is null when StartService served otherwise or failed; the stop command's
        // result is ignored and the wait is bounded to 10 s.
        Simulator({"stop"});
        m_service->WaitForExit(10000);
        m_service.reset();
    }
    m_work.reset();
    m_runtime.reset();
    m_display.reset();
}

std::optional<juce::String> AppProcessFixture::Simulator(const juce::StringArray& arguments)
{
    juce::StringArray command{m_simulatorFile.getFullPathName()};
    command.addArray(arguments);
    return RunCommand(command);
}

juce::String AppProcessFixture::UpdateLine()
{
    // A failed status command gives "", and a status text without "update" gives "" too; a text
    // with the line "update none" yields "none".
    const auto status = Simulator({"status"}).value_or("");
    return status.fromFirstOccurrenceOf("update", false, false)
        .upToFirstOccurrenceOf("\n", false, false)
        .trim();
}

void AppProcessFixture::StartUpdater()
{
    m_app = std::make_unique<ProgramProcess>(
        std::vector<std::string>{m_updaterFile.getFullPathName().toStdString()},
        m_work->getFile().getChildFile("updater-errors.txt"));
    ASSERT_TRUE(m_app->Started());
    ASSERT_TRUE(WaitFor([this] { return WindowId(Application::Name).has_value(); }))
        << "no updater window; windows: "
        << RunCommand({"xwininfo", "-root", "-tree"}).value_or("?");
}

juce::String AppProcessFixture::UpdaterErrors() const
{
    return m_work->getFile().getChildFile("updater-errors.txt").loadFileAsString();
}

std::optional<juce::String> AppProcessFixture::WindowId(const juce::String& title) const
{
    // Before StartUpdater there is no process, so no window; otherwise windows are matched by the
    // updater's pid as well as by title.
    return m_app != nullptr ? FindWindowId(m_app->Pid(), title) : std::nullopt;
}

std::optional<juce::Rectangle<int>> AppProcessFixture::WindowBounds(const juce::String& title) const
{
    return m_app != nullptr ? FindWindow(m_app->Pid(), title) : std::nullopt;
}

juce::Point<int> AppProcessFixture::UpdateButtonCentre()
{
    const auto window = WindowBounds(Application::Name);
    EXPECT_TRUE(window.has_value());
    if (!window)
        return {};
    // 1-pixel frame, 16-pixel title bar, the panel at (5, 6) in the content and the button at
    // (276, 53, 64, 24) in the panel.
    return {window->getX() + 1 + 5 + 276 + 32, window->getY() + 1 + 16 + 6 + 53 + 12};
}

void AppProcessFixture::StartUpdateByClick()
{
    const auto centre = UpdateButtonCentre();
    // The window may map before its first events are handled, and a click then does
    // nothing: click again while the DAC has seen no update.
    bool started = false;
    // At most ten clicks with a 3 s wait each, about 30 s, before the test fails; any update line
    // other than "none" ends the loop.
    for (int attempt = 0; attempt < 10 && !started; ++attempt)
    {
        ASSERT_TRUE(RunCommand({"xdotool", "mousemove", juce::String(centre.x),
                                juce::String(centre.y), "click", "1"}));
        started = WaitFor([this] { return !UpdateLine().startsWith("none"); }, 3000);
    }
    ASSERT_TRUE(started) << "the DAC saw no update after ten clicks on Update";
    ExpectTransferUnderWay();
}

void AppProcessFixture::ExpectTransferUnderWay()
{
    ASSERT_TRUE(WaitFor([this] { return UpdateLine().contains("transfer, "); }, 30000))
        << "no transfer under way: " << UpdateLine();
    // Once blocks arrive, the progress window titled "System Update" is expected to be shown.
    EXPECT_TRUE(WindowId("System Update").has_value());
}

void AppProcessFixture::PressKeys(const juce::String& title, const juce::StringArray& keys)
{
    const auto id = WindowId(title);
    ASSERT_TRUE(id.has_value()) << "no window " << title;
    // --sync waits until the window has the focus, so the keys go to it and not to whichever
    // window had the focus before.
    juce::StringArray command{"xdotool", "windowfocus", "--sync", *id, "key"};
    command.addArray(keys);
    ASSERT_TRUE(RunCommand(command).has_value()) << command.joinIntoString(" ");
}

void AppProcessFixture::PressCtrlQ(const juce::String& title)
{
    const auto id = WindowId(title);
    ASSERT_TRUE(id.has_value()) << "no window " << title;
    // Ctrl is pressed and not released here; ReleaseCtrl must follow, or Ctrl stays held on the
    // display for later keys.
    ASSERT_TRUE(
        RunCommand({"xdotool", "windowfocus", "--sync", *id, "keydown", "ctrl", "key", "q"}));
}

void AppProcessFixture::ReleaseCtrl()
{
    RunCommand({"xdotool", "keyup", "ctrl"});
}

void AppProcessFixture::Click(juce::Point<int> point)
{
    ASSERT_TRUE(RunCommand(
        {"xdotool", "mousemove", juce::String(point.x), juce::String(point.y), "click", "1"}));
}

bool AppProcessFixture::AnyWindowShown()
{
    return RunCommand({"xdotool", "search", "--onlyvisible", "--name", "."}).has_value();
}

juce::Image AppProcessFixture::Capture(const juce::String& title)
{
    const auto id = WindowId(title);
    if (!id)
        return {};
    const auto file = m_work->getFile().getChildFile("capture.png");
    // Deleting first means a picture from an earlier call is never loaded back as this one.
    file.deleteFile();
    if (!RunCommand({"import", "-window", *id, file.getFullPathName()}))
        return {};
    return juce::ImageFileFormat::loadFrom(file);
}

juce::Image AppProcessFixture::WaitForButtonFrame()
{
    juce::Image image;
    WaitFor(
        [&]
        {
            image = Capture(Application::Name);
            // The width check keeps the pixel read inside the picture, which may be captured
            // before the window has its full size or first paint.
            return image.isValid() && image.getWidth() > ButtonX + ButtonWidth &&
                   image.getPixelAt(ButtonX + 2, ButtonY + 2).getARGB() == ButtonColour;
        });
    // WaitFor's result is ignored, so the picture is checked again: a timeout gives an invalid
    // image.
    return image.isValid() && image.getPixelAt(ButtonX + 2, ButtonY + 2).getARGB() == ButtonColour
               ? image
               : juce::Image();
}

juce::Image AppProcessFixture::WaitForRing(bool shown)
{
    const auto wanted = [shown](const juce::Image& image)
    { return image.isValid() && RingPixels(image) == (shown ? ButtonEdgeLength : 0); };
    juce::Image image;
    WaitFor(
        [&]
        {
            image = Capture(Application::Name);
            return wanted(image);
        },
        10000);
    return wanted(image) ? image : juce::Image();
}

std::optional<juce::Point<int>> AppProcessFixture::BoxButtonCentre(const juce::String& title)
{
    const auto bounds = WindowBounds(title);
    const auto image = Capture(title);
    if (!bounds || !image.isValid())
        return std::nullopt;
    // The box's one button is the only patch of the button colour in its lower half.
    juce::Rectangle<int> button;
    // Only the lower half is scanned, and the rectangle grows to the bounding box of every pixel
    // of the button colour found there.
    for (int y = image.getHeight() / 2; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getARGB() == ButtonColour)
                button = button.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1)
                                          : button.getUnion({x, y, 1, 1});
    // A patch smaller than 20 x 10 is not taken for the button.
    if (button.getWidth() < 20 || button.getHeight() < 10)
        return std::nullopt;
    // Picture coordinates are relative to the window, so adding its position gives the screen
    // point.
    return bounds->getPosition() + button.getCentre();
}

void AppProcessFixture::SaveShot(const juce::Image& image, const juce::String& name)
{
    // Pictures go to the bin folder's parent, replacing any earlier one of that name.
    const auto file = BinFolder().getParentDirectory().getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream stream(file);
    juce::PNGImageFormat png;
    if (stream.openedOk())
        png.writeImageToStream(image, stream);
}

int AppProcessFixture::EdgePixels(const juce::Image& window, juce::uint32 colour)
{
    int count = 0;
    for (int y = ButtonY; y < ButtonY + ButtonHeight; ++y)
        for (int x = ButtonX; x < ButtonX + ButtonWidth; ++x)
        {
            // Only the outermost 1-pixel ring of the button counts, so the result runs from 0 to
            // 172.
            const bool edge = x == ButtonX || y == ButtonY || x == ButtonX + ButtonWidth - 1 ||
                              y == ButtonY + ButtonHeight - 1;
            if (edge && window.getPixelAt(x, y).getARGB() == colour)
                ++count;
        }
    return count;
}

bool AppProcessFixture::SameAroundAndInsideButton(const juce::Image& a, const juce::Image& b)
{
    const juce::Rectangle<int> button(ButtonX, ButtonY, ButtonWidth, ButtonHeight);
    const auto inside = button.reduced(1);
    for (int y = button.getY() - 3; y < button.getBottom() + 3; ++y)
        for (int x = button.getX() - 3; x < button.getRight() + 3; ++x)
        {
            // The button's own 1-pixel edge, where the ring is drawn, is skipped; with ButtonX 282
            // the compared columns run from 279 to 348.
            const bool compared = !button.contains(x, y) || inside.contains(x, y);
            if (compared && a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
        }
    return true;
}
