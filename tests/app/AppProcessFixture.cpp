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

    m_service = std::make_unique<ProgramProcess>(
        std::vector<std::string>{m_simulatorFile.getFullPathName().toStdString(), "serve"});
    ASSERT_TRUE(m_service->Started());
    ASSERT_TRUE(WaitFor([this] { return Simulator({"status"}).has_value(); }));
    ASSERT_TRUE(Simulator({"plug"}).has_value());
}

void AppProcessFixture::TearDown()
{
    m_app.reset();
    if (m_service != nullptr)
    {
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
    // 1-pixel frame, 16-pixel title bar, the panel at (5, 6) in the content and
    // the button at (276, 53, 64, 24) in the panel.
    return {window->getX() + 1 + 5 + 276 + 32, window->getY() + 1 + 16 + 6 + 53 + 12};
}

void AppProcessFixture::StartUpdateByClick()
{
    const auto centre = UpdateButtonCentre();
    // The window may map before its first events are handled, and a click then
    // does nothing: click again while the DAC has seen no update.
    bool started = false;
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
    EXPECT_TRUE(WindowId("System Update").has_value());
}
