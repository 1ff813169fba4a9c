/*
 * Tests two driver-information records for equality by comparing every field: the five words and
 * both values taken from word 5.
 */
#include "device/CVavoduControllerImp.h"

bool CVavoduControllerImp::DriverInformation::operator==(const DriverInformation& other) const
{
    return m_ulWord2 == other.m_ulWord2 && m_ulWord3 == other.m_ulWord3 &&
           m_ulWord4 == other.m_ulWord4 && m_ulWord0 == other.m_ulWord0 &&
           m_ulWord1 == other.m_ulWord1 && m_ulBit0Clear == other.m_ulBit0Clear &&
           m_ucBit1 == other.m_ucBit1;
}
