/*
 * Writes and checks the shared instance block. Each function that changes a field ends in seal(),
 * so isConsistent() fails for a block whose writer stopped between its first write and the seal.
 */
#include "guardblock.h"

#include <QByteArrayList>

namespace guard {

quint16 crc16(const char *data, qsizetype length) { return qChecksum(data, uint(length), Qt::ChecksumIso3309); }

quint16 blockCrc(const InstanceBlock &block)
{
    // Covers bytes 0 to 143, padding0 included as it stands. The checksum itself starts at 144, so
    // storing it does not change the result.
    return crc16(reinterpret_cast<const char *>(&block), kChecksummedBytes);
}

bool isConsistent(const InstanceBlock &block) { return block.checksum == blockCrc(block); }

void seal(InstanceBlock &block) { block.checksum = blockCrc(block); }

void resetBlock(InstanceBlock &block)
{
    block.primaryRunning = 0;
    block.secondaryCount = 0;
    block.primaryProcessId = -1;
    block.primaryUserName[0] = '\0';
    seal(block);
}

void markPrimary(InstanceBlock &block, qint64 processId, const QByteArray &userNameUtf8)
{
    block.primaryRunning = 1;
    block.primaryProcessId = processId;
    // Cuts a longer name to 127 bytes and still ends it with a NUL.
    qstrncpy(block.primaryUserName, userNameUtf8.constData(), sizeof block.primaryUserName);
    seal(block);
}

void markFree(InstanceBlock &block)
{
    block.primaryRunning = 0;
    block.primaryProcessId = -1;
    block.primaryUserName[0] = '\0';
    seal(block);
}

quint32 addSecondary(InstanceBlock &block)
{
    block.secondaryCount += 1;
    seal(block);
    return block.secondaryCount;
}

} // namespace guard
