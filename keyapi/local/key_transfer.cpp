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

void ClearReports(const KeyLink& link) {
    std::memset(link.key.InReport, 0, link.key.InReportLength);
    std::memset(link.key.OutReport, 0, link.key.OutReportLength);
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
bool ReportsFit(const KeyLink& link, int family) {
    const uint16_t need = family == 3 ? 65 : 9;
    return link.key.InReportLength >= need && link.key.OutReportLength >= need;
}

// What every family-channel transfer checks before it sends anything.
int32_t FamilyTransferCheck(const KeyLink& link, const void* buffer, int32_t address, int32_t length) {
    const int family = link.config.Family;
    if (family < 1 || family > 4 || !WithinLimits(buffer, address, length, kMaxTransferLength, family <= 2))
        return HK_ERR_RANGE;
    return ReportsFit(link, family) ? HK_OK : HK_ERR_WRITE;
}

// The same for the fixed channel.
int32_t FixedTransferCheck(const KeyLink& link,
                           const void* buffer,
                           int32_t address,
                           int32_t length,
                           int32_t max_length) {
    if (!WithinLimits(buffer, address, length, max_length, false))
        return HK_ERR_RANGE;
    return ReportsFit(link, 0) ? HK_OK : HK_ERR_WRITE;
}

enum class Chunked { kFixed, kFamily4, kFamily3 };

int32_t ChunkedRead(const KeyLink& link, Chunked kind, uint8_t* buffer, int32_t address, int32_t length) {
    ClearReports(link);
    uint8_t* out = link.key.OutReport;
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
            out[1] = out[2] = static_cast<uint8_t>(link.config.HeaderKey[0] ^ kFamily3ReadMask);
            Put32(out + 3, address);
            Put32(out + 7, length);
            chunk = 64;
            break;
    }
    hid_flush_input(link.key, kind == Chunked::kFixed);
    if (!hid_write_report(link.key))
        return HK_ERR_WRITE;
    for (int32_t done = 0; done < length; done += chunk) {
        if (!hid_read_report(link.key))
            return HK_ERR_TIMEOUT;
        const int32_t n = length - done < chunk ? length - done : chunk;
        std::memcpy(link.key.PageBuffer + done, link.key.InReport + 1, static_cast<size_t>(n));
    }
    if (kind != Chunked::kFamily3) {
        for (int32_t i = 0; i < length; ++i)
            link.key.PageBuffer[i] ^= link.key.DataMask;
    }
    if (length > 0)
        std::memcpy(buffer, link.key.PageBuffer, static_cast<size_t>(length));
    return HK_OK;
}

int32_t ChunkedWrite(const KeyLink& link, Chunked kind, const uint8_t* buffer, int32_t address, int32_t length) {
    ClearReports(link);
    uint8_t work[kWorkSize] = {};
    if (length > 0)
        std::memcpy(work, buffer, static_cast<size_t>(length));
    if (kind != Chunked::kFamily3) {
        for (int32_t i = 0; i < length; ++i)
            work[i] ^= link.key.DataMask;
    }
    const int32_t chunk = kind == Chunked::kFamily3 ? 32 : 4;
    uint8_t* out = link.key.OutReport;
    int32_t running = address;
    for (int32_t done = 0; done < length; done += chunk, running += chunk) {
        const int32_t n = length - done < chunk ? length - done : chunk;
        if (kind == Chunked::kFamily3) {
            out[1] = out[2] = static_cast<uint8_t>(link.config.HeaderKey[0] ^ kFamily3WriteMask);
            Put32(out + 3, running);
            Put32(out + 7, n);
            std::memcpy(out + 33, work + done, static_cast<size_t>(n));
        } else {
            out[1] = kind == Chunked::kFixed ? kCmdFixedWrite : kCmdFamily4Write;
            out[2] = static_cast<uint8_t>(n);
            Put16(out + 3, running);
            std::memcpy(out + 5, work + done, static_cast<size_t>(n));
        }
        if (!hid_write_report(link.key))
            return HK_ERR_WRITE;
        if (kind == Chunked::kFixed)
            Pause(kFixedWritePauseMs);
    }
    return HK_OK;
}

void BuildPageRequest(const KeyLink& link, int32_t address, bool with_offset) {
    ClearReports(link);
    link.config.Page = static_cast<uint8_t>(address / 256);
    uint8_t* out = link.key.OutReport;
    out[5] = static_cast<uint8_t>(link.config.HeaderKey[0] ^ kPageReadMask);
    out[6] = with_offset ? static_cast<uint8_t>(address % 256) : 0;
    out[7] = static_cast<uint8_t>(PageReadSelect(link.config.Page) ^ link.config.HeaderKey[1]);
    out[8] = 0;
}

// `endless` is set when the key kept answering with offsets other than the
// ones asked for: it will not complete an answer, so nothing more is asked.
int32_t Family2Read(const KeyLink& link, uint8_t* buffer, int32_t address, int32_t length, bool* endless) {
    BuildPageRequest(link, address, true);
    hid_flush_input(link.key, false);
    if (!hid_write_report(link.key))
        return HK_ERR_WRITE;
    Pause(kFamily2RequestPauseMs);
    const int32_t groups = (length + 3) / 4;
    const int32_t first = address % 256;
    int skipped = 0;
    for (int32_t i = 0; i < groups;) {
        if (!hid_read_report(link.key))
            return HK_ERR_TIMEOUT;
        const int32_t offset = link.key.InReport[4] ^ kOffsetMask;
        if (offset != first + 4 * i) {
            if (++skipped > kFamily2MaxSkipped) {
                *endless = true;
                return HK_ERR_TIMEOUT;
            }
            continue;
        }
        std::memcpy(link.key.PageBuffer + 4 * i, link.key.InReport + 5, 4);
        ++i;
    }
    if (length > 0)
        std::memcpy(buffer, link.key.PageBuffer, static_cast<size_t>(length));
    return HK_OK;
}

// Reads 128 reports of the key's endless stream of page groups into the page
// image, then hands out the requested part of the page.
bool Family1Collect(const KeyLink& link, uint8_t* destination, int32_t address, int32_t length) {
    for (int r = 0; r < kFamily1CollectorReports; ++r) {
        if (!hid_read_report(link.key))
            return false;
        const int offset = link.key.InReport[4] ^ kOffsetMask;
        for (int j = 0; j < 4; ++j) {
            link.key.PageBuffer[offset + j] = static_cast<uint8_t>(link.key.InReport[5 + j] ^ link.config.PageDataKey);
        }
    }
    if (length > 0) {
        std::memcpy(destination, link.key.PageBuffer + (address - 256 * link.config.Page), static_cast<size_t>(length));
    }
    return true;
}

int32_t Family1Read(const KeyLink& link, uint8_t* buffer, int32_t address, int32_t length) {
    BuildPageRequest(link, address, false);
    hid_flush_input(link.key, false);
    if (link.config.CachedPage != link.config.Page) {
        if (!hid_write_report(link.key))
            return HK_ERR_WRITE;
        uint8_t scratch[kReportBufferSize];
        for (int c = 0; c < kFamily1Collections; ++c) {
            if (!Family1Collect(link, scratch, address, length)) {
                // The key may have been replugged and no longer stream the
                // page: the next read must select it again.
                link.config.CachedPage = 9;
                return HK_ERR_TIMEOUT;
            }
        }
        link.config.CachedPage = link.config.Page;
    }
    if (!Family1Collect(link, buffer, address, length)) {
        link.config.CachedPage = 9;
        return HK_ERR_TIMEOUT;
    }
    return HK_OK;
}

int32_t ByteWriter(const KeyLink& link, const uint8_t* buffer, int32_t address, int32_t length) {
    ClearReports(link);
    uint8_t work[kWorkSize] = {};
    if (length > 0)
        std::memcpy(work, buffer, static_cast<size_t>(length));
    link.config.ByteWriteAddress = address;
    uint8_t* out = link.key.OutReport;
    for (int32_t i = 0; i < length; ++i) {
        link.config.ByteWriteLow = static_cast<uint8_t>(link.config.ByteWriteAddress % 256);
        link.config.ByteWriteSelect = ByteWriteSelect(link.config.ByteWriteAddress);
        link.config.ByteWriteData = work[i];
        out[5] = static_cast<uint8_t>(link.config.HeaderKey[0] ^ kByteWriteMask);
        out[6] = static_cast<uint8_t>(link.config.ByteWriteSelect ^ link.config.HeaderKey[2]);
        out[7] = static_cast<uint8_t>(link.config.ByteWriteLow ^ link.config.HeaderKey[1]);
        out[8] = static_cast<uint8_t>(link.config.ByteWriteData ^ link.config.HeaderKey[3]);
        if (!hid_write_report(link.key))
            return HK_ERR_WRITE;
        ++link.config.ByteWriteAddress;
    }
    return HK_OK;
}

int32_t VerifiedWrite(const KeyLink& link, int family, const uint8_t* buffer, int32_t address, int32_t length) {
    const int read_backs = family == 1 ? 3 : 2;
    uint8_t read_back[kWorkSize];
    bool endless = false;
    for (int pass = 0; pass < 3 && !endless; ++pass) {
        if (ByteWriter(link, buffer, address, length) != HK_OK)
            continue;
        for (int r = 0; r < read_backs && !endless; ++r) {
            const int32_t got = family == 1 ? Family1Read(link, read_back, address, length)
                                            : Family2Read(link, read_back, address, length, &endless);
            if (got == HK_OK && (length == 0 || std::memcmp(read_back, buffer, static_cast<size_t>(length)) == 0)) {
                return HK_OK;
            }
        }
    }
    return HK_ERR_WRITE;
}

// What the session needs to know to give the key up after a failure: whether
// the transport has closed it already (both handles gone).
TransferOutcome Finish(const KeyLink& link, int32_t result) {
    return {result, link.key.KeyWriteHandle == 0 && link.key.KeyReadHandle == 0};
}

void Remember(const KeyLink& link, int32_t address, int32_t length) {
    link.config.XferAddress = address;
    link.config.XferLength = length;
}

}  // namespace

TransferOutcome key_fixed_read(const KeyLink& link, uint8_t* buffer, int32_t address, int32_t length) {
    Remember(link, address, length);
    const int32_t check = FixedTransferCheck(link, buffer, address, length, kMaxTransferLength);
    if (check != HK_OK)
        return Finish(link, check);
    return Finish(link, ChunkedRead(link, Chunked::kFixed, buffer, address, length));
}

TransferOutcome key_fixed_write(const KeyLink& link, const uint8_t* buffer, int32_t address, int32_t length) {
    Remember(link, address, length);
    const int32_t check = FixedTransferCheck(link, buffer, address, length, kMaxFixedWriteLength);
    if (check != HK_OK)
        return Finish(link, check);
    return Finish(link, ChunkedWrite(link, Chunked::kFixed, buffer, address, length));
}

TransferOutcome key_family_read(const KeyLink& link, uint8_t* buffer, int32_t address, int32_t length) {
    Remember(link, address, length);
    const int32_t check = FamilyTransferCheck(link, buffer, address, length);
    if (check != HK_OK)
        return Finish(link, check);
    switch (link.config.Family) {
        case 1:
            return Finish(link, Family1Read(link, buffer, address, length));
        case 2: {
            bool endless = false;
            return Finish(link, Family2Read(link, buffer, address, length, &endless));
        }
        case 3:
            return Finish(link, ChunkedRead(link, Chunked::kFamily3, buffer, address, length));
        default:
            return Finish(link, ChunkedRead(link, Chunked::kFamily4, buffer, address, length));
    }
}

TransferOutcome key_family_write(const KeyLink& link, const uint8_t* buffer, int32_t address, int32_t length) {
    Remember(link, address, length);
    const int32_t check = FamilyTransferCheck(link, buffer, address, length);
    if (check != HK_OK)
        return Finish(link, check);
    const int family = link.config.Family;
    switch (family) {
        case 1:
        case 2:
            return Finish(link, VerifiedWrite(link, family, buffer, address, length));
        case 3:
            return Finish(link, ChunkedWrite(link, Chunked::kFamily3, buffer, address, length));
        default:
            return Finish(link, ChunkedWrite(link, Chunked::kFamily4, buffer, address, length));
    }
}

TransferOutcome key_arithmetic(const KeyLink& link, int32_t* result, int32_t first, int32_t second, int32_t op) {
    if (result == nullptr)
        return Finish(link, HK_ERR_RANGE);
    *result = 0;
    if (!ReportsFit(link, 0))
        return Finish(link, HK_ERR_WRITE);
    ClearReports(link);
    uint8_t* out = link.key.OutReport;
    out[1] = kCmdArithmetic;
    out[2] = static_cast<uint8_t>(op);
    out[3] = static_cast<uint8_t>(first < second ? first : second);
    out[4] = static_cast<uint8_t>(first < second ? second : first);
    hid_flush_input(link.key, false);
    if (!hid_write_report(link.key))
        return Finish(link, HK_ERR_WRITE);
    if (!hid_read_report(link.key))
        return Finish(link, HK_ERR_TIMEOUT);
    *result = link.key.InReport[1] + 256 * link.key.InReport[2];
    return Finish(link, HK_OK);
}

}  // namespace hk
