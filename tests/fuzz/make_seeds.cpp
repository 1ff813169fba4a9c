// Writes the seed corpora of the wire, control and file targets from this project's own
// encoders, with the values a real session and a real update use: the handshakes, the
// discovery and open of a DAC, the driver-information and status calls and the custom
// commands of an update, the service's answers and notices, and the command line's
// requests, and the steps of whole client sessions for the service target. Run by hand
// when the protocol changes; its output is committed.
//
//   vuxa-fuzz-seeds <tests/fuzz/corpus>

#include "ipc/WireProtocol.h"
#include "simservice/SimControlProtocol.h"
#include "update/VsbFormat.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using namespace platform;
using namespace ipc;
using Bytes = std::vector<std::uint8_t>;

namespace
{
std::filesystem::path g_root;

void Save(const std::string& target, const std::string& name, const Bytes& bytes)
{
    const auto folder = g_root / target;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

void Save(const std::string& target, const std::string& name, const std::string& text)
{
    Save(target, name, Bytes(text.begin(), text.end()));
}

template <typename Message>
Bytes Frame(std::uint16_t op, std::uint32_t sequence, const Message& message)
{
    WireWriter out = WireProtocol::Begin(op, sequence);
    WireProtocol::Write(out, message);
    return out.Take();
}

Bytes Hello(std::uint16_t op)
{
    WireProtocol::Hello hello;
    hello.session = 1;
    hello.token = 0x1d2c3b4a59687766ull;
    WireWriter out = WireProtocol::Begin(op, 0);
    WireProtocol::Write(out, op, hello);
    return out.Take();
}

// A 516-byte custom message: 32-bit type, then the body.
Bytes CustomMessage(std::uint32_t type, std::uint8_t body0)
{
    Bytes message(516, 0);
    for (int i = 0; i < 4; ++i)
        message[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(type >> (8 * i));
    message[4] = body0;
    return message;
}

CallMethodRequest Call(std::uint32_t selector, std::vector<std::uint64_t> scalars, Bytes structure,
                       std::uint32_t scalarsOut, std::uint64_t structureOut)
{
    return CallMethodRequest{0x10003,    selector,    std::move(scalars), std::move(structure),
                             scalarsOut, structureOut};
}

const char* const kClass = "com_vuxa_usb_dac_VavoduUserModeService";
constexpr std::uint16_t R = WireProtocol::kReplyFlag;

void Requests(std::vector<Bytes>& frames)
{
    using W = WireProtocol;
    frames.push_back(Hello(W::OpOpenSession));
    frames.push_back(Hello(W::OpAttachCalls));
    frames.push_back(Hello(W::OpOpenControl));
    frames.push_back(Frame(W::OpMatchServices, 1, MatchServicesRequest{kClass}));
    frames.push_back(
        Frame(W::OpRegisterMatching, 2, RegisterMatchingRequest{kClass, MatchingNotice::Publish}));
    frames.push_back(Frame(W::OpRegisterMatching, 3,
                           RegisterMatchingRequest{kClass, MatchingNotice::Terminate}));
    frames.push_back(Frame(W::OpUnregisterMatching, 4, UnregisterMatchingRequest{0x20001}));
    frames.push_back(Frame(W::OpGetParentEntry, 5, ParentRequest{0x10001, "IOService"}));
    frames.push_back(Frame(W::OpGetProperty, 6, PropertyRequest{0x10002, "idVendor"}));
    frames.push_back(Frame(W::OpGetProperty, 7, PropertyRequest{0x10002, "USB Serial Number"}));
    frames.push_back(Frame(W::OpReleaseEntry, 8, ReleaseEntryRequest{0x10002}));
    frames.push_back(Frame(W::OpAllocatePort, 9, AllocatePortRequest{PortKind::DataQueue}));
    frames.push_back(Frame(W::OpDestroyPort, 10, DestroyPortRequest{0x30001}));
    frames.push_back(Frame(W::OpOpenService, 11, OpenServiceRequest{0x10001, 8}));
    frames.push_back(Frame(W::OpCloseConnection, 12, CloseConnectionRequest{0x10003}));
    frames.push_back(
        Frame(W::OpSetNotificationPort, 13, SetNotificationPortRequest{0x10003, 0, 0x30001, 7}));
    frames.push_back(Frame(W::OpMapMemory, 14, MapMemoryRequest{0x10003, 0, true}));
    frames.push_back(Frame(W::OpCallMethod, 15, Call(0, {8}, {}, 0, 0))); // open, client type 8
    frames.push_back(Frame(W::OpCallMethod, 16, Call(2, {}, {}, 0, 24))); // driver info
    frames.push_back(Frame(W::OpCallMethod, 17, Call(6, {}, {}, 0, 16))); // status
    frames.push_back(Frame(W::OpCallMethod, 18, Call(28, {0, 48000}, {}, 0, 0))); // signal status
    frames.push_back(
        Frame(W::OpCallMethod, 19, Call(29, {}, CustomMessage(401, 122), 0, 516))); // ready
    frames.push_back(
        Frame(W::OpCallMethod, 20, Call(29, {}, CustomMessage(402, 126), 0, 516))); // status poll
    frames.push_back(
        Frame(W::OpCallMethod, 21, Call(29, {}, CustomMessage(404, 98), 0, 516))); // firmware
}

void Replies(std::vector<Bytes>& frames)
{
    using W = WireProtocol;
    frames.push_back(
        Frame(W::OpOpenSession | R, 0, W::Welcome{kStatusSuccess, 1, 0x1d2c3b4a59687766ull}));
    frames.push_back(Frame(W::OpAttachCalls | R, 0, W::Welcome{}));
    frames.push_back(
        Frame(W::OpMatchServices | R, 1, MatchServicesReply{kStatusSuccess, {0x10001}}));
    frames.push_back(Frame(W::OpRegisterMatching | R, 2,
                           RegisterMatchingReply{kStatusSuccess, 0x20001, {0x10001}}));
    frames.push_back(Frame(W::OpUnregisterMatching | R, 4, StatusReply{}));
    frames.push_back(Frame(W::OpGetParentEntry | R, 5, ParentReply{kStatusSuccess, 0x10002}));
    frames.push_back(
        Frame(W::OpGetProperty | R, 6, PropertyReply{PropertyValue::MakeNumber(0x2b5a)}));
    frames.push_back(
        Frame(W::OpGetProperty | R, 7, PropertyReply{PropertyValue::MakeString("ZP33-0001")}));
    frames.push_back(
        Frame(W::OpGetProperty | R, 8, PropertyReply{PropertyValue::MakeData({1, 0, 5})}));
    frames.push_back(Frame(W::OpGetProperty | R, 9, PropertyReply{}));
    frames.push_back(Frame(W::OpAllocatePort | R, 9, AllocatePortReply{kStatusSuccess, 0x30001}));
    frames.push_back(Frame(W::OpOpenService | R, 11, OpenServiceReply{kStatusSuccess, 0x10003}));
    frames.push_back(Frame(W::OpCloseConnection | R, 12, StatusReply{kStatusBadArgument}));
    Bytes info(24, 0);
    info[4] = 80;
    frames.push_back(Frame(W::OpCallMethod | R, 16, CallMethodReply{kStatusSuccess, {}, info}));
    frames.push_back(
        Frame(W::OpCallMethod | R, 17, CallMethodReply{kStatusSuccess, {}, Bytes(16, 0)}));
    frames.push_back(
        Frame(W::OpCallMethod | R, 19, CallMethodReply{kStatusSuccess, {}, CustomMessage(401, 1)}));
    frames.push_back(Frame(W::OpCallMethod | R, 22, CallMethodReply{kStatusSuccess, {44100}, {}}));
    frames.push_back(Frame(W::OpServiceNotice, 0, ServiceNotice{0x20001, {0x10004}}));
    QueueNotice queue;
    queue.connection = 0x10003;
    queue.entries = {{200, 0, 0, 0, 0x90, 60, 100}, {44, 1, 0, 0}, {100, 0, 0, 0}};
    frames.push_back(Frame(W::OpQueueNotice, 0, queue));
}

void Control()
{
    using C = sim::SimControlProtocol;
    auto request = [](std::uint16_t op, C::Request r, const std::string& name)
    {
        WireWriter out = WireProtocol::Begin(op, 1);
        C::Write(out, r);
        Bytes bytes{0};
        bytes.insert(bytes.end(), out.Data().begin(), out.Data().end());
        Save("sim_control", name, bytes);
    };
    C::Request plug;
    plug.serial = "ZP33-0002";
    plug.hasFirmware = true;
    plug.firmware = 0x14;
    plug.hasDriverVersion = true;
    plug.driverVersion = {1, 0, 5};
    request(C::OpPlug, plug, "request-plug");
    C::Request state;
    state.value = 3;
    request(C::OpSetState, state, "request-state");
    C::Request fail;
    fail.value = 29;
    fail.value2 = 2;
    fail.status = 0xe00002bc;
    request(C::OpFailCalls, fail, "request-fail-calls");
    C::Request alternate;
    alternate.flag = alternate.flag2 = true;
    alternate.value = 0x14;
    alternate.value2 = 0x15;
    request(C::OpAlternateFirmware, alternate, "request-alternate");
    request(C::OpStatus, C::Request{}, "request-status");

    C::Reply reply;
    reply.message = "1 DAC";
    C::DacReport dac;
    dac.status.id = 1;
    dac.status.serial = "ZP33-0001";
    dac.status.vendorId = 0x2b5a;
    dac.status.productId = 0x0033;
    dac.status.plugged = true;
    dac.status.openConnections = 1;
    dac.status.sampleRate = 48000;
    dac.status.firmwareVersion = 0x14;
    dac.status.reportedFirmware = 0xFF;
    dac.status.phase = sim::UpdatePhase::AwaitingReplug;
    dac.status.blocksReceived = 4096;
    dac.status.closingBytes = 11;
    dac.status.lastOutcome = sim::UpdateOutcome::Committed;
    dac.vendorName = "VUXA";
    dac.productName = "ZP-33";
    dac.driverVersion = {1, 0, 5};
    reply.dacs.push_back(dac);
    WireWriter out = WireProtocol::Begin(C::OpStatus | R, 1);
    C::Write(out, reply);
    Bytes bytes{1};
    bytes.insert(bytes.end(), out.Data().begin(), out.Data().end());
    Save("sim_control", "reply-status", bytes);
}

Bytes WithLength(const Bytes& payload)
{
    Bytes framed(4);
    for (int i = 0; i < 4; ++i)
        framed[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(payload.size() >> (8 * i));
    framed.insert(framed.end(), payload.begin(), payload.end());
    return framed;
}

void SystemFiles()
{
    Bytes file(VsbFormat::FileSize, 0);
    std::memcpy(file.data(), VsbFormat::HeaderText, VsbFormat::HeaderTextLength);
    for (std::size_t i = 0; i < VsbFormat::ProductID.size(); ++i)
        file[VsbFormat::ProductIDOffset + i] = VsbFormat::ProductID[i];
    file[VsbFormat::DataSizeOffset + 1] = 0x80;
    Save("vsb_header", "whole-file", file);
    Save("vsb_header", "header-only", Bytes(file.begin(), file.begin() + VsbFormat::HeaderSize));
    Save("vsb_header", "short-header",
         Bytes(file.begin(), file.begin() + VsbFormat::HeaderSize - 1));
}
} // namespace

// The stateful service target reads steps, not frames (see sim_sessions.cpp): a step byte
// (0 open, 1 close, 2 plug or unplug, 3 transcript, 4 forged channel, 5 request), the
// session, then the step's own bytes; an id is picked by two bytes (0: the session's own,
// 1: another session's, 2: any seen, 3: any number; then an index). It reads them with
// FuzzedDataProvider, numbers from the end of the input: a script of single-byte numbers is
// the input reversed (SessionInput).
class SessionScript
{
public:
    SessionScript& Open(std::uint8_t session) { return Put({0, session}); }
    SessionScript& Close(std::uint8_t session) { return Put({1, session}); }
    SessionScript& Toggle(std::uint8_t dac) { return Put({2, 0, dac}); }
    SessionScript& Transcript(std::uint8_t path) { return Put({3, 0, path}); }
    SessionScript& Forged(std::uint8_t session, std::uint8_t how)
    {
        return Put({4, session, how, 0, 0});
    }
    // A request of a kind (0 match ... 12 method call) with its own bytes.
    SessionScript& Request(std::uint8_t session, std::uint8_t kind, Bytes bytes = {})
    {
        Put({5, session, kind});
        return Put(bytes);
    }
    const Bytes& Get() const { return m_bytes; }

private:
    SessionScript& Put(const Bytes& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Bytes m_bytes;
};

// What the device layer asks of the service when it starts with a DAC plugged in, uses it,
// sees it unplugged and plugged again, and quits: the order of a real session.
SessionScript RealSession(std::uint8_t s)
{
    SessionScript script;
    script.Open(s)
        .Request(s, 6, {1})       // notification port
        .Request(s, 1, {0, 0})    // publish notices of the service class (initial: the DAC)
        .Request(s, 1, {0, 1})    // terminate notices
        .Request(s, 3, {0, 0, 1}) // parents of the service up to the USB device
        .Request(s, 3, {0, 0, 1})
        .Request(s, 3, {0, 0, 1});
    for (std::uint8_t key = 0; key < 5; ++key)
        script.Request(s, 4, {0, 0, key}); // the USB device's identity
    script
        .Request(s, 8, {0, 3, 1})             // open the service
        .Request(s, 6, {0})                   // data queue port
        .Request(s, 10, {0, 0, 0, 1, 7})      // the connection signals it
        .Request(s, 11, {0, 0, 1})            // map the queue
        .Request(s, 12, {0, 0, 2, 1})         // driver info
        .Request(s, 12, {0, 0, 6, 1})         // status
        .Request(s, 12, {0, 0, 29, 1, 2, 0})  // driver version (message 404)
        .Request(s, 12, {0, 0, 29, 1, 1, 98}) // firmware version (command 98)
        .Request(s, 12, {0, 0, 28, 1, 0, 0})  // signal status
        .Toggle(0)                            // unplugged: a terminate notice
        .Request(s, 9, {0, 0})                // close the connection
        .Request(s, 5, {0, 0})                // give back the entries
        .Request(s, 5, {0, 0})
        .Toggle(0) // plugged again: a publish notice
        .Request(s, 3, {0, 0, 1})
        .Request(s, 8, {0, 0, 1})
        .Request(s, 12, {0, 0, 29, 1, 1, 122}) // ready to update
        .Close(s);
    return script;
}

// The input that makes the target read the script's bytes in order.
Bytes SessionInput(const Bytes& script)
{
    return Bytes(script.rbegin(), script.rend());
}

void Sessions()
{
    Save("sim_sessions", "real-session", SessionInput(RealSession(0).Get()));

    // Two clients side by side: the second names the first one's objects, the first ends
    // while the second still names them, and call channels are forged.
    SessionScript cross = RealSession(0);
    Bytes both = cross.Get();
    both.resize(both.size() - 2); // the first session stays open
    SessionScript second;
    second.Open(1)
        .Request(1, 0, {0})           // match: its own entries
        .Request(1, 8, {1, 0, 1})     // open the other session's service
        .Request(1, 12, {1, 0, 2, 1}) // call on the other session's connection
        .Request(1, 9, {1, 0})        // close it
        .Request(1, 2, {1, 0})        // unregister the other's registration
        .Request(1, 7, {1, 1})        // destroy the other's port
        .Forged(1, 1)
        .Close(0)
        .Request(1, 12, {1, 0, 2, 1}) // the ended session's connection
        .Forged(1, 1)                 // an ended session's own token
        .Forged(1, 2)                 // a wrong token
        .Forged(1, 0)                 // an empty frame on a true channel
        .Request(0, 0, {0})           // a request of an ended session
        .Open(2)
        .Request(2, 1, {0, 0})
        .Request(2, 1, {0, 0})
        .Request(2, 1, {0, 0})
        .Request(2, 1, {0, 0}) // past the limit of registrations
        .Request(2, 6, {0})
        .Request(2, 6, {0})
        .Request(2, 6, {0})
        .Request(2, 6, {0}) // past the limit of ports
        .Close(1);
    both.insert(both.end(), second.Get().begin(), second.Get().end());
    Save("sim_sessions", "two-sessions", SessionInput(both));

    SessionScript transcripts;
    transcripts.Open(0);
    for (std::uint8_t path = 0; path < 8; ++path)
        transcripts.Transcript(path).Request(0, 0, {0});
    Save("sim_sessions", "transcripts", SessionInput(transcripts.Get()));
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: vuxa-fuzz-seeds <corpus folder>\n";
        return 2;
    }
    g_root = argv[1];
    std::vector<Bytes> requests, replies;
    Requests(requests);
    Replies(replies);
    for (std::size_t i = 0; i < requests.size(); ++i)
        Save("wire_request", "frame-" + std::to_string(i), requests[i]);
    for (std::size_t i = 0; i < replies.size(); ++i)
        Save("wire_reply", "frame-" + std::to_string(i), replies[i]);

    // A session's first frames as they cross the socket, and one cut short.
    Bytes stream;
    for (std::size_t i = 0; i < 6; ++i)
    {
        const Bytes framed = WithLength(requests[i]);
        stream.insert(stream.end(), framed.begin(), framed.end());
    }
    Save("wire_frames", "session-start", stream);
    Save("wire_frames", "cut-short", Bytes(stream.begin(), stream.end() - 3));

    Control();
    SystemFiles();
    Sessions();
    return 0;
}
