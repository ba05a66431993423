#include "key_transfer.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "hid_transport.h"
#include "key_config.h"

namespace hk {
namespace {

constexpr int kFixedWritePauseMs = 50;      // the key commits each four-byte write before taking the next
constexpr int kFamily2RequestPauseMs = 20;  // the family-2 key needs this long to start answering
constexpr int kFamily1Collections = 3;      // collections discarded after a page switch
constexpr int kFamily1CollectorReports = 128;
constexpr int kWorkSize = 516;
// A family-2 key answers with at most 64 groups per request; more than this
// many reports with unexpected offsets mean the answer will never complete.
constexpr int kFamily2MaxSkipped = 256;
// The byte writer keeps two bits of the page, so families 1 and 2 reach 1024 bytes.
constexpr int32_t kPagedMemoryEnd = 1024;

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ClearReports() {
    std::memset(LocalKey.InReport, 0, LocalKey.InReportLength);
    std::memset(LocalKey.OutReport, 0, LocalKey.OutReportLength);
}

void Put16(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
}

void Put32(uint8_t* p, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(u >> (8 * i));
}

uint8_t PageReadSelect(int32_t page) {
    return static_cast<uint8_t>((page * 2) | kDeviceSelectBase);
}
uint8_t ByteWriteSelect(int32_t address) {
    return static_cast<uint8_t>((((address / 256) & 3) * 2) | kDeviceSelectBase);
}

// The limits every caller in the library keeps.  A request outside them would
// overrun the reassembly or working buffers, land on the wrong page of a
// family-1/2 key, or wait for offsets that never come; it is refused before
// anything is sent.
bool WithinLimits(const void* buffer, int32_t address, int32_t length, int32_t max_length, bool paged) {
    if (length < 0 || length > max_length || address < 0)
        return false;
    if (length > 0 && buffer == nullptr)
        return false;
    if (paged && ((address % 256) + length > 256 || address + length > kPagedMemoryEnd))
        return false;
    return true;
}

// The report layouts need reports of at least 9 bytes, 65 for family 3.  A
// key declaring shorter ones (or none that could be read) would have its
// requests cut and its answers padded with stale bytes.  Nothing is sent to
// it, and the transfer fails as one the key could not take: the caller's
// arguments were fine, so this is not a refusal.  Family 0 is the fixed
// channel.
bool ReportsFit(int family) {
    const uint16_t need = family == 3 ? 65 : 9;
    return LocalKey.InReportLength >= need && LocalKey.OutReportLength >= need;
}

// What every family-channel transfer checks before it sends anything.
int32_t FamilyTransferCheck(const void* buffer, int32_t address, int32_t length) {
    const int family = KeyConfig.Family;
    if (family < 1 || family > 4 || !WithinLimits(buffer, address, length, kMaxTransferLength, family <= 2))
        return HK_ERR_RANGE;
    return ReportsFit(family) ? HK_OK : HK_ERR_WRITE;
}

// The same for the fixed channel.
int32_t FixedTransferCheck(const void* buffer, int32_t address, int32_t length, int32_t max_length) {
    if (!WithinLimits(buffer, address, length, max_length, false))
        return HK_ERR_RANGE;
    return ReportsFit(0) ? HK_OK : HK_ERR_WRITE;
}

enum class Chunked { kFixed, kFamily4, kFamily3 };

int32_t ChunkedRead(Chunked kind, uint8_t* buffer, int32_t address, int32_t length) {
    ClearReports();
    uint8_t* out = LocalKey.OutReport;
    int chunk = 8;
    switch (kind) {
        case Chunked::kFixed:
        case Chunked::kFamily4:
            out[1] = kind == Chunked::kFixed ? kCmdFixedRead : kCmdFamily4Read;
            out[2] = 0;
            Put32(out + 3, address);
            Put16(out + 7, length);
            break;
        case Chunked::kFamily3:
            out[1] = out[2] = static_cast<uint8_t>(KeyConfig.HeaderKey[0] ^ kFamily3ReadMask);
            Put32(out + 3, address);
            Put32(out + 7, length);
            chunk = 64;
            break;
    }
    hid_flush_input(kind == Chunked::kFixed);
    if (!hid_write_report())
        return HK_ERR_WRITE;
    for (int32_t done = 0; done < length; done += chunk) {
        if (!hid_read_report())
            return HK_ERR_TIMEOUT;
        const int32_t n = length - done < chunk ? length - done : chunk;
        std::memcpy(LocalKey.PageBuffer + done, LocalKey.InReport + 1, static_cast<size_t>(n));
    }
    if (kind != Chunked::kFamily3) {
        for (int32_t i = 0; i < length; ++i)
            LocalKey.PageBuffer[i] ^= LocalKey.DataMask;
    }
    if (length > 0)
        std::memcpy(buffer, LocalKey.PageBuffer, static_cast<size_t>(length));
    return HK_OK;
}

int32_t ChunkedWrite(Chunked kind, const uint8_t* buffer, int32_t address, int32_t length) {
    ClearReports();
    uint8_t work[kWorkSize] = {};
    if (length > 0)
        std::memcpy(work, buffer, static_cast<size_t>(length));
    if (kind != Chunked::kFamily3) {
        for (int32_t i = 0; i < length; ++i)
            work[i] ^= LocalKey.DataMask;
    }
    const int32_t chunk = kind == Chunked::kFamily3 ? 32 : 4;
    uint8_t* out = LocalKey.OutReport;
    int32_t running = address;
    for (int32_t done = 0; done < length; done += chunk, running += chunk) {
        const int32_t n = length - done < chunk ? length - done : chunk;
        if (kind == Chunked::kFamily3) {
            out[1] = out[2] = static_cast<uint8_t>(KeyConfig.HeaderKey[0] ^ kFamily3WriteMask);
            Put32(out + 3, running);
            Put32(out + 7, n);
            std::memcpy(out + 33, work + done, static_cast<size_t>(n));
        } else {
            out[1] = kind == Chunked::kFixed ? kCmdFixedWrite : kCmdFamily4Write;
            out[2] = static_cast<uint8_t>(n);
            Put16(out + 3, running);
            std::memcpy(out + 5, work + done, static_cast<size_t>(n));
        }
        if (!hid_write_report())
            return HK_ERR_WRITE;
        if (kind == Chunked::kFixed)
            Pause(kFixedWritePauseMs);
    }
    return HK_OK;
}

void BuildPageRequest(int32_t address, bool with_offset) {
    ClearReports();
    KeyConfig.Page = static_cast<uint8_t>(address / 256);
    uint8_t* out = LocalKey.OutReport;
    out[5] = static_cast<uint8_t>(KeyConfig.HeaderKey[0] ^ kPageReadMask);
    out[6] = with_offset ? static_cast<uint8_t>(address % 256) : 0;
    out[7] = static_cast<uint8_t>(PageReadSelect(KeyConfig.Page) ^ KeyConfig.HeaderKey[1]);
    out[8] = 0;
}

int32_t Family2Read(uint8_t* buffer, int32_t address, int32_t length) {
    BuildPageRequest(address, true);
    hid_flush_input(false);
    if (!hid_write_report())
        return HK_ERR_WRITE;
    Pause(kFamily2RequestPauseMs);
    const int32_t groups = (length + 3) / 4;
    const int32_t first = address % 256;
    int skipped = 0;
    for (int32_t i = 0; i < groups;) {
        if (!hid_read_report())
            return HK_ERR_TIMEOUT;
        const int32_t offset = LocalKey.InReport[4] ^ kOffsetMask;
        if (offset != first + 4 * i) {
            if (++skipped > kFamily2MaxSkipped) {
                hid_close_key();
                return HK_ERR_TIMEOUT;
            }
            continue;
        }
        std::memcpy(LocalKey.PageBuffer + 4 * i, LocalKey.InReport + 5, 4);
        ++i;
    }
    if (length > 0)
        std::memcpy(buffer, LocalKey.PageBuffer, static_cast<size_t>(length));
    return HK_OK;
}

// Reads 128 reports of the key's endless stream of page groups into the page
// image, then hands out the requested part of the page.
bool Family1Collect(uint8_t* destination, int32_t address, int32_t length) {
    for (int r = 0; r < kFamily1CollectorReports; ++r) {
        if (!hid_read_report())
            return false;
        const int offset = LocalKey.InReport[4] ^ kOffsetMask;
        for (int j = 0; j < 4; ++j) {
            LocalKey.PageBuffer[offset + j] = static_cast<uint8_t>(LocalKey.InReport[5 + j] ^ KeyConfig.PageDataKey);
        }
    }
    if (length > 0) {
        std::memcpy(destination, LocalKey.PageBuffer + (address - 256 * KeyConfig.Page), static_cast<size_t>(length));
    }
    return true;
}

int32_t Family1Read(uint8_t* buffer, int32_t address, int32_t length) {
    BuildPageRequest(address, false);
    hid_flush_input(false);
    if (KeyConfig.CachedPage != KeyConfig.Page) {
        if (!hid_write_report())
            return HK_ERR_WRITE;
        uint8_t scratch[kReportBufferSize];
        for (int c = 0; c < kFamily1Collections; ++c) {
            if (!Family1Collect(scratch, address, length)) {
                // The key may have been replugged and no longer stream the
                // page: the next read must select it again.
                KeyConfig.CachedPage = 9;
                return HK_ERR_TIMEOUT;
            }
        }
        KeyConfig.CachedPage = KeyConfig.Page;
    }
    if (!Family1Collect(buffer, address, length)) {
        KeyConfig.CachedPage = 9;
        return HK_ERR_TIMEOUT;
    }
    return HK_OK;
}

int32_t ByteWriter(const uint8_t* buffer, int32_t address, int32_t length) {
    ClearReports();
    uint8_t work[kWorkSize] = {};
    if (length > 0)
        std::memcpy(work, buffer, static_cast<size_t>(length));
    KeyConfig.ByteWriteAddress = address;
    uint8_t* out = LocalKey.OutReport;
    for (int32_t i = 0; i < length; ++i) {
        KeyConfig.ByteWriteLow = static_cast<uint8_t>(KeyConfig.ByteWriteAddress % 256);
        KeyConfig.ByteWriteSelect = ByteWriteSelect(KeyConfig.ByteWriteAddress);
        KeyConfig.ByteWriteData = work[i];
        out[5] = static_cast<uint8_t>(KeyConfig.HeaderKey[0] ^ kByteWriteMask);
        out[6] = static_cast<uint8_t>(KeyConfig.ByteWriteSelect ^ KeyConfig.HeaderKey[2]);
        out[7] = static_cast<uint8_t>(KeyConfig.ByteWriteLow ^ KeyConfig.HeaderKey[1]);
        out[8] = static_cast<uint8_t>(KeyConfig.ByteWriteData ^ KeyConfig.HeaderKey[3]);
        if (!hid_write_report())
            return HK_ERR_WRITE;
        ++KeyConfig.ByteWriteAddress;
    }
    return HK_OK;
}

int32_t VerifiedWrite(int family, const uint8_t* buffer, int32_t address, int32_t length) {
    const int read_backs = family == 1 ? 3 : 2;
    uint8_t read_back[kWorkSize];
    for (int pass = 0; pass < 3; ++pass) {
        if (ByteWriter(buffer, address, length) != HK_OK)
            continue;
        for (int r = 0; r < read_backs; ++r) {
            const int32_t got =
                family == 1 ? Family1Read(read_back, address, length) : Family2Read(read_back, address, length);
            if (got == HK_OK && (length == 0 || std::memcmp(read_back, buffer, static_cast<size_t>(length)) == 0)) {
                return HK_OK;
            }
        }
    }
    return HK_ERR_WRITE;
}

int32_t Finish(int32_t result) {
    if (result != HK_OK)
        hid_close_key();
    return result;
}

void Remember(int32_t address, int32_t length) {
    KeyConfig.XferAddress = address;
    KeyConfig.XferLength = length;
}

}  // namespace

int32_t key_fixed_read(uint8_t* buffer, int32_t address, int32_t length) {
    Remember(address, length);
    const int32_t check = FixedTransferCheck(buffer, address, length, kMaxTransferLength);
    if (check != HK_OK)
        return Finish(check);
    return Finish(ChunkedRead(Chunked::kFixed, buffer, address, length));
}

int32_t key_fixed_write(const uint8_t* buffer, int32_t address, int32_t length) {
    Remember(address, length);
    const int32_t check = FixedTransferCheck(buffer, address, length, kMaxFixedWriteLength);
    if (check != HK_OK)
        return Finish(check);
    return Finish(ChunkedWrite(Chunked::kFixed, buffer, address, length));
}

int32_t key_family_read(uint8_t* buffer, int32_t address, int32_t length) {
    Remember(address, length);
    const int32_t check = FamilyTransferCheck(buffer, address, length);
    if (check != HK_OK)
        return Finish(check);
    switch (KeyConfig.Family) {
        case 1:
            return Finish(Family1Read(buffer, address, length));
        case 2:
            return Finish(Family2Read(buffer, address, length));
        case 3:
            return Finish(ChunkedRead(Chunked::kFamily3, buffer, address, length));
        default:
            return Finish(ChunkedRead(Chunked::kFamily4, buffer, address, length));
    }
}

int32_t key_family_write(const uint8_t* buffer, int32_t address, int32_t length) {
    Remember(address, length);
    const int32_t check = FamilyTransferCheck(buffer, address, length);
    if (check != HK_OK)
        return Finish(check);
    const int family = KeyConfig.Family;
    switch (family) {
        case 1:
        case 2:
            return Finish(VerifiedWrite(family, buffer, address, length));
        case 3:
            return Finish(ChunkedWrite(Chunked::kFamily3, buffer, address, length));
        default:
            return Finish(ChunkedWrite(Chunked::kFamily4, buffer, address, length));
    }
}

int32_t key_arithmetic(int32_t* result, int32_t first, int32_t second, int32_t op) {
    if (result == nullptr)
        return Finish(HK_ERR_RANGE);
    *result = 0;
    if (!ReportsFit(0))
        return Finish(HK_ERR_WRITE);
    ClearReports();
    uint8_t* out = LocalKey.OutReport;
    out[1] = kCmdArithmetic;
    out[2] = static_cast<uint8_t>(op);
    out[3] = static_cast<uint8_t>(first < second ? first : second);
    out[4] = static_cast<uint8_t>(first < second ? second : first);
    hid_flush_input(false);
    if (!hid_write_report())
        return Finish(HK_ERR_WRITE);
    if (!hid_read_report())
        return Finish(HK_ERR_TIMEOUT);
    *result = LocalKey.InReport[1] + 256 * LocalKey.InReport[2];
    return HK_OK;
}

}  // namespace hk
