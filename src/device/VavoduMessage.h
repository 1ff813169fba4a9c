#pragma once

#include "device/VavoduDriverTypes.h"

// The facade's message object: one custom message as it crosses the driver (type and body).
using VavoduMessage = tagVAVODU_Message;
