#pragma once

#include "ipc/UnixSocket.h"
#include "ipc/WireChannel.h"

#include <cstdint>
#include <functional>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

// The floor a call through the service is measured against: a server that sends every frame
// it reads on one Unix-socket connection straight back, on a thread of its own. onFrame, if
// given, runs on that thread as each frame has come in.
class EchoServer
{
public:
    explicit EchoServer(const std::string& path, std::function<void()> onFrame = {})
        : m_onFrame(std::move(onFrame))
    {
        auto listener = ipc::UnixSocket::Listen(path);
        if (listener)
            m_listener = std::move(*listener);
        m_thread = std::thread(
            [this]
            {
                ::pthread_setname_np(::pthread_self(), "echo server");
                ipc::WireChannel channel(m_listener.Accept(-1));
                for (auto payload = channel.Read(-1); payload; payload = channel.Read(-1))
                {
                    if (m_onFrame)
                        m_onFrame();
                    if (!channel.Write(*payload))
                        break;
                }
            });
    }
    ~EchoServer()
    {
        m_listener.Shutdown();
        m_thread.join();
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

private:
    const std::function<void()> m_onFrame;
    ipc::UnixSocket m_listener;
    std::thread m_thread;
};
