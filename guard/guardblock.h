#pragma once
// The shared block through which every copy of the program started by the same
// user from the same executable and version decides which one is the primary.
// Pure data and helpers; callers hold the block's system-wide lock.
#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <type_traits>

namespace guard {

// Native byte order and alignment: all users of a block are the same build on
// the same machine.
struct InstanceBlock {
    quint8 primaryRunning; // 1 while a primary holds the block
    quint8 padding0[3];
    quint32 secondaryCount; // secondaries started so far; only ever incremented
    qint64 primaryProcessId; // -1 when there is no primary
    char primaryUserName[128]; // UTF-8, NUL-terminated, at most 127 bytes
    quint16 checksum; // CRC of bytes 0..143
    quint8 padding1[6];
};

static_assert(std::is_standard_layout_v<InstanceBlock>);
static_assert(offsetof(InstanceBlock, primaryRunning) == 0);
static_assert(offsetof(InstanceBlock, secondaryCount) == 4);
static_assert(offsetof(InstanceBlock, primaryProcessId) == 8);
static_assert(offsetof(InstanceBlock, primaryUserName) == 16);
static_assert(offsetof(InstanceBlock, checksum) == 144);
static_assert(sizeof(InstanceBlock) == 152);

constexpr int kChecksummedBytes = offsetof(InstanceBlock, checksum);

// 16-bit frame check of ISO 3309 (what qChecksum computes by default).
quint16 crc16(const char *data, qsizetype length);

quint16 blockCrc(const InstanceBlock &block);
bool isConsistent(const InstanceBlock &block);
// Every writer calls this right after its writes.
void seal(InstanceBlock &block);

// Clears everything, numbering included; for a new or untrustworthy block.
void resetBlock(InstanceBlock &block);
void markPrimary(InstanceBlock &block, qint64 processId, const QByteArray &userNameUtf8);
// What a primary leaves behind: free, numbering kept.
void markFree(InstanceBlock &block);
// Returns the new secondary's number.
quint32 addSecondary(InstanceBlock &block);

} // namespace guard
