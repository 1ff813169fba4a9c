/*
 * Decides which connection may send one DAC's update messages. CheckAccess runs before a message
 * reaches the DAC and refuses it with kStatusExclusiveAccess while another connection holds an
 * active grant. Follow runs after the DAC has handled the message: an accepted ready command
 * grants the run, the holder's later messages refresh its time, and a run that is no longer
 * running clears the grant. ActiveHolder treats an idle holder as absent only when some other
 * connection asks, so a holder's own query never times it out.
 */
#include "sim/SimUpdateGrant.h"

#include "protocol/DacProtocol.h"

namespace sim
{
bool SimUpdateGrant::IsUpdateMessage(const CallContext& context)
{
    // Both fields must be present. A message without a body byte is never an update message, not
    // even a data byte.
    if (!context.messageType || !context.bodyByte0)
        return false;
    if (*context.messageType == protocol::kMessageDataByte)
        return true;
    const std::uint8_t command = *context.bodyByte0;
    return *context.messageType == protocol::kMessageCommand &&
           (command == protocol::kCommandUpdateReady || command == protocol::kCommandUpdateStart ||
            command == protocol::kCommandUpdateStatus || command == protocol::kCommandUpdateFinish);
}

platform::BackendId SimUpdateGrant::ActiveHolder(platform::BackendId asking,
                                                 const SimCallLog& clock) const
{
    // Example: holder 7 last sent at 1,000,000 µs. Connection 9 asking at 6,000,000 µs gets 0,
    // because the 5,000,000 µs gap reaches kIdleMicros, while connection 7 asking at the same time
    // still gets 7.
    if (m_holder != 0 && m_holder != asking && clock.Now() - m_lastMicros >= kIdleMicros)
        return 0;
    return m_holder;
}

std::uint64_t SimUpdateGrant::Answer(platform::BackendId asking, const SimCallLog& clock) const
{
    const platform::BackendId holder = ActiveHolder(asking, clock);
    if (holder == 0)
        return protocol::kUpdateGrantNone;
    return holder == asking ? protocol::kUpdateGrantThisConnection
                            : protocol::kUpdateGrantAnotherConnection;
}

platform::Status SimUpdateGrant::CheckAccess(platform::BackendId connection,
                                             const CallContext& context, const SimCallLog& clock)
{
    if (!IsUpdateMessage(context))
        return platform::kStatusSuccess;
    // Clearing the grant here lets another connection pass a quiet holder's grant. It becomes the
    // holder only after its own accepted ready command in Follow.
    if (ActiveHolder(connection, clock) == 0)
        Reset(); // none, or its holder has gone quiet
    if (m_holder != 0 && m_holder != connection)
        return platform::kStatusExclusiveAccess;
    return platform::kStatusSuccess;
}

void SimUpdateGrant::Follow(platform::BackendId connection, const CallContext& context,
                            bool running, const SimCallLog& clock)
{
    if (!IsUpdateMessage(context))
        return;
    if (!running)
    {
        Reset();
        return;
    }
    if (*context.messageType == protocol::kMessageCommand &&
        *context.bodyByte0 == protocol::kCommandUpdateReady)
        m_holder = connection;
    if (m_holder == connection)
        m_lastMicros = clock.Now();
}

void SimUpdateGrant::ReleaseIfHeldBy(platform::BackendId connection)
{
    if (m_holder == connection)
        Reset();
}

void SimUpdateGrant::Reset()
{
    m_holder = 0;
    m_lastMicros = 0;
}
} // namespace sim
