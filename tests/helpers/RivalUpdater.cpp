/*
 * Opens a connection of its own to the first matching service and sends it a zero-filled command
 * message that carries the update's ready byte.
 */
#include "helpers/RivalUpdater.h"

#include "protocol/DacProtocol.h"

#include <cstring>

platform::Status RivalTakesTheDac(sim::SimKernel& kernel)
{
    const platform::MatchServicesReply services =
        kernel.MatchServices({sim::SimKernel::kServiceClass});
    if (services.services.empty())
        return platform::kStatusNoDevice;
    platform::OpenServiceRequest open;
    open.service = services.services.front();
    open.type = protocol::kUserClientType;
    // The connection is left open here, so it keeps whatever the DAC grants it.
    const platform::OpenServiceReply opened = kernel.OpenService(open);
    if (opened.status != platform::kStatusSuccess)
        return opened.status;
    platform::CallMethodRequest ready;
    ready.connection = opened.connection;
    ready.selector = protocol::kSelectorCustomCommand;
    ready.structureInput.assign(protocol::kMessageSize, 0);
    // The message type fills the first four bytes in host byte order, and the command byte follows
    // at kMessageTypeSize.
    std::memcpy(ready.structureInput.data(), &protocol::kMessageCommand, 4);
    ready.structureInput[protocol::kMessageTypeSize] = protocol::kCommandUpdateReady;
    ready.structureOutputCapacity = protocol::kMessageSize;
    const platform::CallMethodReply reply = kernel.CallMethod(ready);
    if (reply.status != platform::kStatusSuccess)
        return reply.status;
    // The answer byte sits at the same offset; at() throws if the reply is shorter than that.
    return reply.structureOutput.at(protocol::kMessageTypeSize) == protocol::kAnswerAccepted
               ? platform::kStatusSuccess
               : platform::kStatusError;
}
