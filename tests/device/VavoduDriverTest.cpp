/*
 * Tests VavoduDriver discovery on the simulated kernel. DACs are plugged and unplugged, and Pump
 * runs the loop that delivers the kernel's notices. The fixture's m_events records each add or
 * remove report with its thread and whether the device was already in the list at that moment. Log
 * turns those reports into "+serial" and "-serial" strings, so a whole history can be compared at
 * once. The tests cover opening and closing the driver, failing rescans, replugging within one
 * loop pass, and how USB properties become a VavoduDeviceID, including serials that do not fit its
 * record.
 */
#include "SimDriverFixture.h"

#include "device/VavoduDeviceCallbackInterface.h"
#include "platform/PropertyValue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using platform::PropertyValue;

class VavoduDriverTest : public SimDriverFixture
{
protected:
    // Lists reports in order: an added device as + and a removed one as -, each followed by the
    // serial from its id.
    std::vector<std::string> Log() const
    {
        std::vector<std::string> log;
        for (const DriverEvent& event : m_events.events)
            log.push_back(std::string(event.added ? "+" : "-") + event.id.mSerial);
        return log;
    }
};

// Counts only mixer configuration notices, so a test can see on which loop a queue entry of kind
// 300 is handled.
struct CountingDeviceCallback : VavoduDeviceCallbackInterface
{
    void OnMixerConfigurationChanged() override { ++count; }
    int count = 0;
};
} // namespace

TEST(VavoduDriverInstance, IsTheProcessWideObject)
{
    // GetVavoduDriver hands out the address of the static mDriver member, whose list is expected
    // to be empty here.
    EXPECT_EQ(VavoduDriver::GetVavoduDriver(), &VavoduDriver::mDriver);
    EXPECT_EQ(VavoduDriver::mDriver.mDeviceList.GetCount(), 0u);
}

TEST_F(VavoduDriverTest, WithoutDacsOpenSucceedsWithAnEmptyList)
{
    EXPECT_EQ(OpenDriver(), 0);
    Pump();
    EXPECT_EQ(m_driver.mDeviceList.GetCount(), 0u);
    EXPECT_TRUE(m_events.events.empty());
}

TEST_F(VavoduDriverTest, ADacPluggedLaterIsOpenedListedAndReportedOnceOnTheLoop)
{
    ASSERT_EQ(OpenDriver(), 0);
    const sim::DacConfig config = Dac("LATE-1");
    const sim::DacId dac = m_kernel->PlugNew(config);
    EXPECT_TRUE(m_events.events.empty()) << "the notice waits for the run loop";

    Pump();
    ASSERT_EQ(Log(), std::vector<std::string>{"+LATE-1"});
    EXPECT_TRUE(m_events.events[0].inList) << "appended before it is reported";
    EXPECT_EQ(m_events.events[0].thread, m_loop.GetThreadId());
    const auto device = Lookup(config);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->IsOpen());
    EXPECT_EQ(device->GetVendorName(), std::optional<std::string>("VUXA"));
    EXPECT_EQ(device->GetProductName(), std::optional<std::string>("VUXA ZP-33"));
    EXPECT_EQ(m_kernel->GetStatus(dac)->openConnections, 1);

    // A rescan meets it again and neither duplicates nor reports it.
    EXPECT_EQ(m_driver.ScanDevices(), 0);
    Pump();
    EXPECT_EQ(m_driver.mDeviceList.GetCount(), 1u);
    EXPECT_EQ(Log(), std::vector<std::string>{"+LATE-1"});
}

TEST_F(VavoduDriverTest, QueueNoticesGoToTheDeviceRunLoop)
{
    platform::ManualRunLoop deviceLoop; // same thread, second loop
    // m_loop takes the add and remove notices, and deviceLoop takes the queue entries. Both run on
    // this thread, so only the loop that is run decides when the callback fires.
    ASSERT_EQ(m_driver.Open(&m_loop, &deviceLoop, 8), 0);
    const sim::DacId dac = m_kernel->PlugNew(Dac("Q-1"));
    Pump();
    const auto device = Lookup(Dac("Q-1"));
    ASSERT_NE(device, nullptr);
    CountingDeviceCallback callback;
    device->SetCallbackInterface(&callback);

    m_kernel->PushQueueEntries(dac, {sim::SimKernel::QueueEntry(300)});
    Pump();
    // Pump runs m_loop only, so the count stays 0 until deviceLoop.RunPending handles the entry.
    EXPECT_EQ(callback.count, 0);
    deviceLoop.RunPending();
    EXPECT_EQ(callback.count, 1);
    // The callback is cleared before the local callback object is destroyed at the end of the
    // test.
    device->SetCallbackInterface(nullptr);
    m_driver.Close(); // before the device loop goes
}

TEST_F(VavoduDriverTest, DacsPresentAtOpenAreListedInOrder)
{
    m_kernel->PlugNew(Dac("A"));
    m_kernel->PlugNew(Dac("B"));
    ASSERT_EQ(OpenDriver(), 0);
    // DACs present at Open are reported during Open itself, before any Pump, in plugging order.
    EXPECT_EQ(Log(), (std::vector<std::string>{"+A", "+B"}));
    Pump();
    EXPECT_EQ(m_driver.mDeviceList.GetCount(), 2u) << "arming the notices reports nothing twice";
    const auto devices = m_driver.mDeviceList.GetDevices();
    EXPECT_STREQ(devices[0]->GetDeviceID().mSerial, "A");
}

TEST_F(VavoduDriverTest, IdenticalIdsGiveOneDevice)
{
    m_kernel->PlugNew(Dac("TWIN"));
    // Three DACs share the serial TWIN, two plugged before Open and one after. They yield one id,
    // so one device and one report.
    m_kernel->PlugNew(Dac("TWIN"));
    ASSERT_EQ(OpenDriver(), 0);
    m_kernel->PlugNew(Dac("TWIN"));
    Pump();
    EXPECT_EQ(m_driver.mDeviceList.GetCount(), 1u);
    EXPECT_EQ(Log(), std::vector<std::string>{"+TWIN"});
}

TEST_F(VavoduDriverTest, UnpluggingOneOfTwoRemovesAndReportsOnlyThatOneBeforeItGoes)
{
    const sim::DacId first = m_kernel->PlugNew(Dac("ONE"));
    m_kernel->PlugNew(Dac("TWO"));
    ASSERT_EQ(OpenDriver(), 0);
    std::weak_ptr<VavoduDevice> one = Lookup(Dac("ONE"));
    std::weak_ptr<VavoduDevice> two = Lookup(Dac("TWO"));

    bool aliveAtRemove = false;
    bool openAtRemove = false;
    // The remove hook runs while the report is being made. It records whether ONE is still alive
    // and open at that point, for comparison with its state after Pump.
    m_events.onRemove = [&](VavoduDeviceID const&)
    {
        const auto device = one.lock();
        aliveAtRemove = device != nullptr;
        openAtRemove = device != nullptr && device->IsOpen();
    };
    m_kernel->Unplug(first);
    Pump();

    EXPECT_EQ(Log(), (std::vector<std::string>{"+ONE", "+TWO", "-ONE"}));
    EXPECT_FALSE(m_events.events.back().inList) << "taken out of the list before the report";
    EXPECT_TRUE(aliveAtRemove);
    EXPECT_TRUE(openAtRemove) << "reported before it is closed";
    EXPECT_TRUE(one.expired()) << "destroyed after the report";
    EXPECT_FALSE(two.expired());
    EXPECT_EQ(m_driver.mDeviceList.GetCount(), 1u);

    // Plugged back in: found again as a new device.
    m_kernel->Plug(first);
    Pump();
    EXPECT_EQ(Log().back(), "+ONE");
    EXPECT_TRUE(Lookup(Dac("ONE"))->IsOpen());
}

TEST_F(VavoduDriverTest, ALookedUpDeviceOutlivesItsRemovalClosed)
{
    const sim::DacId dac = m_kernel->PlugNew(Dac("HELD"));
    ASSERT_EQ(OpenDriver(), 0);
    // The test keeps a shared pointer, so the device survives its removal from the list. It must
    // be closed and answer kVavoduReturnNotOpen without any kernel call.
    const auto held = Lookup(Dac("HELD"));
    m_kernel->Unplug(dac);
    Pump();
    ASSERT_EQ(Lookup(Dac("HELD")), nullptr);
    m_kernel->ClearCallLog();

    tagVAVODU_StatusInfo status{};
    EXPECT_FALSE(held->IsOpen());
    EXPECT_EQ(held->GetStatusInfo(status), kVavoduReturnNotOpen);
    EXPECT_TRUE(m_kernel->GetCallLog().empty());
}

// A rescan that fails says nothing about which DACs are still there: every device stays,
// the rescan is tried again on the loop, and only the DAC that really went is removed. When
// every retry fails the devices stay until the next notice.
TEST_F(VavoduDriverTest, AFailedRescanKeepsTheDacsAndIsRetried)
{
    const sim::DacId first = m_kernel->PlugNew(Dac("ONE"));
    const sim::DacId second = m_kernel->PlugNew(Dac("TWO"));
    ASSERT_EQ(OpenDriver(), 0);
    // A single failed match makes the rescan run again on the loop. The retry succeeds, only ONE
    // is removed, and TWO still answers GetStatusInfo.
    m_kernel->FailOperation(sim::KernelOperation::MatchServices);
    m_kernel->Unplug(first);
    Pump();
    EXPECT_EQ(Log(), (std::vector<std::string>{"+ONE", "+TWO", "-ONE"}));
    ASSERT_NE(Lookup(Dac("TWO")), nullptr);
    tagVAVODU_StatusInfo status{};
    EXPECT_EQ(Lookup(Dac("TWO"))->GetStatusInfo(status), kVavoduReturnSuccess);

    // With 1000 failures every retry fails, yet Pump still returns. TWO stays listed although
    // unplugged, so the log keeps its 3 entries.
    m_kernel->FailOperation(sim::KernelOperation::MatchServices, 1000);
    m_kernel->Unplug(second);
    Pump(); // ends: the retries are bounded
    EXPECT_EQ(Log().size(), 3u);
    EXPECT_NE(Lookup(Dac("TWO")), nullptr);

    m_kernel->ClearFaults();
    // Once faults are cleared, the notice for THREE brings a rescan that succeeds. It adds THREE
    // and removes the stale TWO, then the unplug of THREE removes it and leaves the list empty.
    const sim::DacId third = m_kernel->PlugNew(Dac("THREE"));
    Pump();
    m_kernel->Unplug(third);
    Pump();
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"+ONE", "+TWO", "-ONE", "+THREE", "-TWO", "-THREE"}));
    EXPECT_EQ(m_driver.mDeviceList.GetCount(), 0u);
}

// Unplugged and plugged in again before the loop ran: the terminate notice is handled when
// the DAC's new service exists already. The old device must go and the new service be
// opened, not the dead device be kept because its identity is found again.
TEST_F(VavoduDriverTest, ARePlugWithinOneLoopPassEndsWithAWorkingDevice)
{
    const sim::DacId dac = m_kernel->PlugNew(Dac("BACK"));
    m_kernel->PlugNew(Dac("STAYS"));
    ASSERT_EQ(OpenDriver(), 0);
    const std::weak_ptr<VavoduDevice> old = Lookup(Dac("BACK"));

    // Two rounds show that the replacement can itself be replaced the same way. Each round logs
    // -BACK then +BACK, while STAYS is untouched and the count stays at 2.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        m_kernel->Unplug(dac);
        m_kernel->Plug(dac);
        Pump();
        const auto device = Lookup(Dac("BACK"));
        ASSERT_NE(device, nullptr);
        tagVAVODU_StatusInfo status{};
        EXPECT_EQ(device->GetStatusInfo(status), kVavoduReturnSuccess);
        EXPECT_TRUE(old.expired());
        EXPECT_EQ(m_driver.mDeviceList.GetCount(), 2u);
    }
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"+BACK", "+STAYS", "-BACK", "+BACK", "-BACK", "+BACK"}));
}

TEST_F(VavoduDriverTest, IdentityPropertiesTable)
{
    // Each case overrides properties of a DAC with serial W, then looks the DAC up by the id those
    // properties should yield. A serial over 31 characters keeps its first 31, and a non-string or
    // missing serial gives an empty one. Vendor or product ids that are missing or of the wrong
    // type give 0, and 0x12345 keeps its low 16 bits, 0x2345.
    const std::string s31(31, 'x');
    struct Case
    {
        const char* name;
        std::map<std::string, std::optional<PropertyValue>> overrides;
        std::uint16_t vendor;
        std::uint16_t product;
        std::string serial;
        std::optional<std::string> vendorName;
    };
    const Case cases[] = {
        {"no serial", {{"USB Serial Number", std::nullopt}}, 0x3A7C, 0x0233, "", "VUXA"},
        {"31-character serial",
         {{"USB Serial Number", PropertyValue::MakeString(s31)}},
         0x3A7C,
         0x0233,
         s31,
         "VUXA"},
        {"serial too long for the conversion: its first 31 characters",
         {{"USB Serial Number", PropertyValue::MakeString(std::string(40, 'y'))}},
         0x3A7C,
         0x0233,
         std::string(31, 'y'),
         "VUXA"},
        {"serial not a string",
         {{"USB Serial Number", PropertyValue::MakeNumber(7)}},
         0x3A7C,
         0x0233,
         "",
         "VUXA"},
        {"ids of the wrong type",
         {{"idVendor", PropertyValue::MakeString("3A7C")},
          {"idProduct", PropertyValue::MakeData({1, 2})}},
         0,
         0,
         "W",
         "VUXA"},
        {"ids missing",
         {{"idVendor", std::nullopt}, {"idProduct", std::nullopt}},
         0,
         0,
         "W",
         "VUXA"},
        {"id out of range",
         {{"idProduct", PropertyValue::MakeNumber(0x12345)}},
         0x3A7C,
         0x2345,
         "W",
         "VUXA"},
        {"names of the wrong type or missing",
         {{"USB Vendor Name", PropertyValue::MakeNumber(1)}, {"USB Product Name", std::nullopt}},
         0x3A7C,
         0x0233,
         "W",
         std::nullopt},
    };
    ASSERT_EQ(OpenDriver(), 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sim::DacConfig config = Dac("W");
        config.propertyOverrides = c.overrides;
        const sim::DacId dac = m_kernel->PlugNew(config);
        Pump();
        VavoduDeviceID expected;
        expected.Init(c.vendor, c.product, c.serial.c_str());
        const auto device = m_driver.mDeviceList.LookupDeviceByDeviceId(expected);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(m_driver.mDeviceList.GetCount(), 1u);
        EXPECT_TRUE(device->IsOpen());
        EXPECT_EQ(device->GetVendorName(), c.vendorName);
        // A vendor name of the wrong type and a missing product name both come back empty. In
        // every other case both names are present.
        EXPECT_EQ(device->GetProductName().has_value(), c.vendorName.has_value());
        // Unplugging after each case empties the list, so the next lookup can only find the DAC
        // just plugged.
        m_kernel->Unplug(dac);
        Pump();
        EXPECT_EQ(m_driver.mDeviceList.GetCount(), 0u);
    }
}

TEST_F(VavoduDriverTest, SerialsTheRecordCannotHoldAsTheyAreKeepTheirDacsApart)
{
    // Each serial, as the DAC reports it, and the record it is read as: ASCII that fits as it
    // is, any other in one fixed ASCII form (a '_' per character beyond ASCII, cut to 31).
    const std::string s31 = "ZP33-" + std::string(26, 'a');
    struct Case
    {
        std::string reported;
        std::string record;
    };
    const Case cases[] = {
        {s31, s31},
        {"ZP33-" + std::string(27, 'b'), "ZP33-" + std::string(26, 'b')},
        {"ZP33-" + std::string(35, 'c'), "ZP33-" + std::string(26, 'c')},
        {"ZP33-\u00c4\u00d6-1", "ZP33-__-1"},   // two 2-byte characters
        {"ZP33-\u00c4\u00d6-2", "ZP33-__-2"},   // differs in its ASCII part only
        {"\u2603 \xf0\x9f\x8e\xb5 3", "_ _ 3"}, // 3 and 4 bytes
        {"ZP33-\xff\x80\xc3-4", "ZP33-___-4"},  // not UTF-8: a '_' per stray byte
        {"\xe2\x80\xae" + std::string(40, 'd'), "_" + std::string(30, 'd')}, // U+202E, long
    };
    ASSERT_EQ(OpenDriver(), 0);
    for (const Case& c : cases)
        m_kernel->PlugNew(Dac(c.reported));
    // Serials that agree in that form, and DACs without any serial, are one DAC each.
    m_kernel->PlugNew(Dac("ZP33-\u00dc\u00c9-1"));
    m_kernel->PlugNew(Dac(s31 + "z"));
    sim::DacConfig unnamed = Dac("");
    unnamed.propertyOverrides = {{"USB Serial Number", std::nullopt}};
    m_kernel->PlugNew(unnamed);
    m_kernel->PlugNew(unnamed);
    Pump();

    EXPECT_EQ(m_driver.mDeviceList.GetCount(), std::size(cases) + 1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.record);
        VavoduDeviceID expected;
        expected.Init(0x3A7C, 0x0233, c.record.c_str());
        const auto device = m_driver.mDeviceList.LookupDeviceByDeviceId(expected);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(std::string(device->GetDeviceID().mSerial), c.record);
        EXPECT_TRUE(device->IsOpen());
    }
    VavoduDeviceID none;
    none.Init(0x3A7C, 0x0233, "");
    EXPECT_NE(m_driver.mDeviceList.LookupDeviceByDeviceId(none), nullptr);
}

TEST_F(VavoduDriverTest, AServiceWithoutThreeAncestorsIsSkipped)
{
    // Services with 0, 1 or 2 ancestors are never listed, whether present at Open or plugged
    // later. Only FULL, with the default config, is reported.
    for (const int ancestors : {0, 1, 2})
    {
        sim::DacConfig config = Dac("SHORT");
        config.serviceAncestors = ancestors;
        m_kernel->PlugNew(config);
    }
    ASSERT_EQ(OpenDriver(), 0);
    sim::DacConfig shortChain = Dac("SHORT-LATE");
    shortChain.serviceAncestors = 2;
    m_kernel->PlugNew(shortChain);
    m_kernel->PlugNew(Dac("FULL"));
    Pump();
    EXPECT_EQ(Log(), std::vector<std::string>{"+FULL"});
    EXPECT_EQ(m_driver.mDeviceList.GetCount(), 1u);
}

TEST_F(VavoduDriverTest, CloseClosesEveryDeviceAndStopsNotices)
{
    const sim::DacId dac = m_kernel->PlugNew(Dac("A"));
    ASSERT_EQ(OpenDriver(), 0);
    const auto held = Lookup(Dac("A"));
    m_kernel->Unplug(dac); // the notice is queued but not yet run
    // Close runs while the unplug notice is still queued, and the later Pump must deliver no
    // report for it.
    m_driver.Close();
    Pump();
    EXPECT_EQ(Log(), std::vector<std::string>{"+A"}) << "closing reports nothing";
    EXPECT_FALSE(held->IsOpen());
    EXPECT_EQ(m_driver.mDeviceList.GetCount(), 0u);

    // After Close no notices are armed, so plugging A again produces no report.
    m_kernel->Plug(dac);
    Pump();
    EXPECT_EQ(m_events.events.size(), 1u);
    m_driver.Close(); // a second close finds nothing

    // Reopening finds A once more. Its single open connection shows that the earlier Close
    // released the connection it held.
    ASSERT_EQ(OpenDriver(), 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{"+A", "+A"}));
    EXPECT_EQ(m_kernel->GetStatus(dac)->openConnections, 1);
}

TEST_F(VavoduDriverTest, OpenFailuresAreReportedAndUndoneByClose)
{
    m_kernel->PlugNew(Dac("A"));
    // A null first run loop fails at once with kVavoduReturnError. Each failed Open is followed by
    // Close, so the next attempt starts from a closed driver.
    EXPECT_EQ(m_driver.Open(nullptr, &m_loop, 8), kVavoduReturnError);
    m_driver.Close();

    m_kernel->FailOperation(sim::KernelOperation::AllocatePort);
    EXPECT_EQ(OpenDriver(), kVavoduReturnError);
    m_driver.Close();

    // Failures in registering for notices and in matching services hand the kernel's status back.
    // A failed match at Open lists and reports nothing.
    m_kernel->FailOperation(sim::KernelOperation::RegisterMatching, 1, platform::kStatusNoMemory);
    EXPECT_EQ(OpenDriver(), platform::kStatusNoMemory);
    m_driver.Close();

    m_kernel->FailOperation(sim::KernelOperation::MatchServices, 1, platform::kStatusNoMemory);
    EXPECT_EQ(OpenDriver(), platform::kStatusNoMemory);
    EXPECT_EQ(m_driver.mDeviceList.GetCount(), 0u);
    EXPECT_TRUE(m_events.events.empty());
    m_driver.Close();
}
