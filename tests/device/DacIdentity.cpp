/*
 * Builds test DAC configs that differ only by serial, and the identity of each.
 */
#include "DacIdentity.h"

sim::DacConfig Dac(const std::string& serial)
{
    sim::DacConfig config;
    config.serial = serial;
    return config;
}

VavoduDeviceID IdOf(const sim::DacConfig& config)
{
    VavoduDeviceID id;
    id.Init(config.vendorId, config.productId, config.serial.c_str());
    return id;
}
