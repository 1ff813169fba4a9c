#pragma once

#include <cstdint>

// The DAC's streaming state as the application shows it. 0 also stands for "no DAC".
enum eVavoduStreamingState
{
    eVavoduStreamingStateUnknown = 0,
    eVavoduStreamingStateStopped = 1,
    eVavoduStreamingStateDown = 2,
    eVavoduStreamingStateReady = 3,
    eVavoduStreamingStatePrepared = 4,
    eVavoduStreamingStateRunning = 5,
    eVavoduStreamingStateError = 6,
    eVavoduStreamingStateUnsupported = 7,
};

// Types shared by every controller implementation and by the control facade.
class CVavoduControllerImp
{
public:
    // The driver's identity as the controller reports it, built from the generic driver
    // information (selector 2).
    struct DriverInformation
    {
        std::uint32_t m_ulWord2 = 0;
        std::uint32_t m_ulWord3 = 0;
        std::uint32_t m_ulWord4 = 0;
        std::uint32_t m_ulWord0 = 0;
        std::uint32_t m_ulWord1 = 0;
        // 1 when bit 0 of word 5 is clear, else 0.
        std::uint32_t m_ulBit0Clear = 0;
        // Bit 1 of word 5.
        std::uint8_t m_ucBit1 = 0;

        bool operator==(const DriverInformation& other) const;
        bool operator!=(const DriverInformation& other) const { return !(*this == other); }
        bool IsZero() const { return *this == DriverInformation{}; }
    };

    // A channel description; this controller only ever hands it out zero-filled.
    struct ChannelInformation
    {
        std::uint8_t m_Data[260] = {};
    };

    enum eStreamingBufferSize
    {
        eStreamingBufferSize0 = 0,
        eStreamingBufferSize1,
        eStreamingBufferSize2,
        eStreamingBufferSize3,
        eStreamingBufferSize4,
        eStreamingBufferSize5,
        eStreamingBufferSize6,
        eStreamingBufferSize7,
        eStreamingBufferSize8,
    };

    enum eAsioBufferSize
    {
        eAsioBufferSize0 = 0,
        eAsioBufferSize1,
        eAsioBufferSize2,
        eAsioBufferSize3,
        eAsioBufferSize4,
        eAsioBufferSize5,
        eAsioBufferSize6,
        eAsioBufferSize7,
        eAsioBufferSize8,
    };

    enum eWdmBufferSize
    {
        eWdmBufferSize0 = 0,
        eWdmBufferSize1,
        eWdmBufferSize2,
        eWdmBufferSize3,
        eWdmBufferSize4,
        eWdmBufferSize5,
        eWdmBufferSize6,
        eWdmBufferSize7,
        eWdmBufferSize8,
    };
};

static_assert(sizeof(CVavoduControllerImp::ChannelInformation) == 260,
              "channel information is 260 bytes");
