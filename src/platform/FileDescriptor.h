#pragma once

namespace platform
{
// Owns an open file descriptor and closes it when it goes; moves, never copies. -1 is none.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : m_fd(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    bool IsValid() const noexcept { return m_fd >= 0; }
    int Get() const noexcept { return m_fd; }
    // Gives the descriptor up without closing it.
    int Release() noexcept;
    // Closes the descriptor held (if any) and holds fd instead.
    void Reset(int fd = -1) noexcept;

private:
    int m_fd = -1;
};

} // namespace platform
