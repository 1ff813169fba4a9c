#pragma once

#include "sim/SimKernel.h"
#include "sim/SimTranscript.h"
#include "simservice/SimControlProtocol.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace sim
{
// The command line's control requests on a running simulator: plug and unplug DACs, set
// their state, script faults, report their status, and write the transcript. One request
// is handled at a time.
class SimControl
{
public:
    explicit SimControl(std::shared_ptr<SimKernel> kernel);
    // Takes the transcript's sink off the kernel, which may outlive this.
    ~SimControl();

    SimControl(const SimControl&) = delete;
    SimControl& operator=(const SimControl&) = delete;

    SimControlProtocol::Reply Handle(const SimControlProtocol::Request& request);
    void CloseTranscript();

private:
    // What the kernel does not keep of a DAC, for its report.
    struct DacExtras
    {
        std::string vendorName;
        std::string productName;
        std::array<std::uint8_t, 3> driverVersion{};
    };

    // The DAC a request names: by serial, or without one the only DAC plugged in.
    platform::Expected<DacId> FindDac(const std::string& serial) const;
    SimControlProtocol::Reply Plug(const SimControlProtocol::Request& request);
    SimControlProtocol::Reply Transcript(const std::string& path);
    SimControlProtocol::Reply Fault(const SimControlProtocol::Request& request, DacId dac,
                                    const std::string& serial);
    SimControlProtocol::Reply AlternateFirmware(const SimControlProtocol::Request& request,
                                                DacId dac, const std::string& serial);
    SimControlProtocol::DacReport Report(const DacStatus& status) const;

    const std::shared_ptr<SimKernel> m_kernel;
    SimTranscript m_transcript;

    mutable std::mutex m_extrasMutex;
    std::map<DacId, DacExtras> m_extras;
    std::mutex m_mutex; // one request at a time
};
} // namespace sim
