#pragma once

#include "device/CZQDacControl.h"
#include "timing/Sleeper.h"

#include <memory>

// Holds the process's one DAC control. GetInstance and DestroyInstance are called on the
// message thread (the first call creates the control, which opens discovery on that thread's
// run loop and starts polling at once).
class CZQDacControlSingleton
{
public:
    static CZQDacControl* GetInstance();
    // Destroys the instance when one exists: stops polling (up to 5000 ms) and closes every
    // DAC connection and the driver connection.
    static void DestroyInstance();

    // The sleeper that paces the polling of instances created from now on; null restores the
    // real one. Tests hand in a virtual sleeper (a gated one must be released before
    // DestroyInstance).
    static void SetSleeper(std::shared_ptr<Sleeper> pSleeper);

private:
    static CZQDacControl* m_pInstance;
    static std::shared_ptr<Sleeper> sm_pSleeper;
};
