#pragma once

#include "helpers/PrivateRuntime.h"
#include "helpers/VirtualSleeper.h"
#include "platform/ScopedDefaultBackend.h"
#include "sim/SimKernel.h"

#include <gtest/gtest.h>

#include <memory>

// vuxa-zp33ctl's commands in this process, against a simulated kernel of the test's own with
// one DAC plugged in: the driver's polling and the engine's pauses are virtual, and the
// driver's notices come through the pumped message loop.
class InProcessCtl : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    PrivateRuntime m_runtime;
    std::shared_ptr<sim::SimKernel> m_kernel = std::make_shared<sim::SimKernel>();
    platform::ScopedDefaultBackend m_backend{m_kernel};
    sim::DacId m_dac = 0;
    std::shared_ptr<VirtualSleeper> m_pollSleeper = std::make_shared<VirtualSleeper>();
    std::shared_ptr<VirtualSleeper> m_engineSleeper = std::make_shared<VirtualSleeper>();
};
