/*
 * Keeps one lazily created CZQDacControl in a raw static pointer, together with a replaceable
 * sleeper that is used only when an instance is created.
 */
#include "device/CZQDacControlSingleton.h"

CZQDacControl* CZQDacControlSingleton::m_pInstance = nullptr;
std::shared_ptr<Sleeper> CZQDacControlSingleton::sm_pSleeper;

CZQDacControl* CZQDacControlSingleton::GetInstance()
{
    if (m_pInstance == nullptr)
    {
        // A null stored sleeper falls back to Sleeper::Periodic. The control is always created
        // with polling enabled.
        auto sleeper = sm_pSleeper != nullptr ? sm_pSleeper : Sleeper::Periodic();
        m_pInstance = std::make_unique<CZQDacControl>(false, std::move(sleeper)).release();
    }
    return m_pInstance;
}

void CZQDacControlSingleton::DestroyInstance()
{
    if (m_pInstance == nullptr)
        return;
    // The pointer is cleared only after deletion, so the next GetInstance builds a fresh control.
    std::unique_ptr<CZQDacControl>{m_pInstance}.reset();
    m_pInstance = nullptr;
}

void CZQDacControlSingleton::SetSleeper(std::shared_ptr<Sleeper> pSleeper)
{
    sm_pSleeper = std::move(pSleeper);
}
