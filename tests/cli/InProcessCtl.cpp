/*
 * Sets up and tears down the in-process fixture: plugs one simulated DAC, starts the driver
 * singleton with gated virtual polling, and gives the update engine its own virtual sleeper.
 */
#include "InProcessCtl.h"

#include "device/CZQDacControlSingleton.h"
#include "helpers/MessagePump.h"
#include "update/CSpiUpdate.h"

void InProcessCtl::SetUp()
{
    ASSERT_TRUE(m_runtime.IsValid());
    m_dac = m_kernel->PlugNew();
    m_pollSleeper->SetGated(true);
    CZQDacControlSingleton::SetSleeper(m_pollSleeper);
    ASSERT_NE(CZQDacControlSingleton::GetInstance(), nullptr);
    // Pumps messages until the driver's polling sits in its gated pause, so each test starts with
    // the driver idle.
    ASSERT_TRUE(PumpMessagesUntil([this] { return m_pollSleeper->WaitUntilSleeping(0); }));
    CSpiUpdate::GetInstance()->SetSleeper(m_engineSleeper);
}

void InProcessCtl::TearDown()
{
    m_kernel->SetCallHook(nullptr);
    // Released before the singleton is destroyed, so a poll held in the gated pause can end
    // instead of blocking the destruction.
    m_pollSleeper->Release();
    CZQDacControlSingleton::DestroyInstance();
    CZQDacControlSingleton::SetSleeper(nullptr);
    CSpiUpdate::DestroyInstance();
}
