/*
 * Emulates the DFU bootloader's control-transfer interface for one virtual unit and one
 * enumeration, with flash, OTP and bus presence kept in the unit's directory. controlTransfer
 * sorts each request by its bmRequestType bits: standard IN requests get descriptors, and class
 * requests to interface 0 drive the DFU state machine. A download only queues an operation and
 * enters dfuDNLOAD-SYNC; the next GETSTATUS runs it through execute and reports dfuDNBUSY with a
 * poll time, and the one after reports its result. State, status and address pointer are restored
 * from the dfu_state file only when its generation matches, and are written back on destruction.
 * Fault files read through faultArgument can make a transfer hang, the unit vanish mid-block, a
 * flash byte stay unwritten or the leave request fail.
 */
#include "dfu_session.h"

#include "libusb_abi.h"
#include "unit_memory.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vunit {

namespace {

// bRequest codes of the DFU class requests; classRequest stalls any code above DFU_ABORT.
enum DfuRequest : std::uint8_t {
    DFU_DETACH = 0,
    DFU_DNLOAD = 1,
    DFU_UPLOAD = 2,
    DFU_GETSTATUS = 3,
    DFU_CLRSTATUS = 4,
    DFU_GETSTATE = 5,
    DFU_ABORT = 6,
};

// First byte of a block-0 download, which selects a DfuSe command; block-0 upload returns this
// list.
enum DfuseCommand : std::uint8_t {
    cmdGetCommands = 0x00,
    cmdSetAddressPointer = 0x21,
    cmdErase = 0x41,
    cmdReadUnprotect = 0x92,
};

// A stall fault with no argument holds a transfer 600 s; presence and the fault are rechecked
// every 20 ms.
constexpr int defaultStallSeconds = 600;
constexpr int stallPollMs = 20;

// Factory option bytes of an unprotected STM32F4 and a zero feature word.
const std::uint8_t optionBytes[optionBytesSize] = {0xED, 0xAA, 0x12, 0x55, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0x0F, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF};
// Read through alt settings 3 and up, which region() marks read-only.
const std::uint8_t featureBytes[featureSize] = {0x00, 0x00, 0x00, 0x00};

bool tracing()
{
    // The environment is read once per process and cached.
    static const bool on = std::getenv("VIRTUAL_DFU_TRACE") != nullptr;
    return on;
}

__attribute__((format(printf, 1, 2))) void trace(const char *format, ...)
{
    if (!tracing())
        return;
    // The process id prefix tells apart lines from separate runs on the same unit.
    std::fprintf(stderr, "[virtual unit %d] ", int(getpid()));
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

std::uint32_t eraseMs(std::uint32_t sectorSize)
{
    // Typical STM32F4 sector erase times at 3.3 V, x32 parallelism.
    if (sectorSize <= 0x4000)
        return 250;
    // 16 KiB sectors take 250 ms, 64 KiB 500 ms, the 128 KiB ones 1000 ms.
    if (sectorSize <= 0x10000)
        return 500;
    return 1000;
}

std::uint32_t programMs(std::size_t length)
{
    // About 16 ms per 2048-byte block, including the bootloader's own work.
    return std::uint32_t(std::max<std::size_t>(1, (length * 16 + 2047) / 2048));
}

// UINT64_MAX as fallback means "no limit" to the callers comparing byte counts against it.
std::uint64_t numericFault(const std::string &dir, const char *name, std::uint64_t fallback)
{
    std::uint64_t value = fallback;
    if (const auto arg = faultArgument(dir, name))
        parseNumber(*arg, value);
    return value;
}

} // namespace

const char *dfuStateName(int state)
{
    static const char *const names[] = {"appIDLE", "appDETACH", "dfuIDLE", "dfuDNLOAD-SYNC",
                                        "dfuDNBUSY", "dfuDNLOAD-IDLE", "dfuMANIFEST-SYNC",
                                        "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET",
                                        "dfuUPLOAD-IDLE", "dfuERROR"};
    // Names are indexed by state value; anything outside 0..dfuERROR gives "invalid".
    return state >= 0 && state <= dfuERROR ? names[state] : "invalid";
}

DfuSession::DfuSession(const DeviceModel &model) : model_(model)
{
    // The bootloader keeps its state between dfu-util runs, until the unit
    // re-enumerates.
    std::istringstream in(readText(unitFile(model_.dir, "dfu_state")));
    std::uint64_t generation = 0;
    unsigned state = 0, status = 0;
    std::uint32_t pointer = 0;
    // Line format is "generation state status 0xpointer", as save writes it; a missing file,
    // another generation or an out-of-range state leaves the defaults.
    if (in >> generation >> state >> status >> std::hex >> pointer
        && generation == model_.generation && state <= dfuERROR) {
        state_ = DfuState(state);
        status_ = DfuStatus(status);
        pointer_ = pointer;
        // Busy states fold to dfuDNLOAD-IDLE, keeping the saved status; manifest and app states
        // fold to dfuIDLE.
        if (state_ == dfuDNLOAD_SYNC || state_ == dfuDNBUSY)
            state_ = dfuDNLOAD_IDLE; // the operation finished while nobody asked
        else if (state_ < dfuIDLE || state_ == dfuMANIFEST || state_ == dfuMANIFEST_WAIT_RESET)
            state_ = dfuIDLE;
    }
    // Remembered so save can skip rewriting an unchanged file.
    savedState_ = readText(unitFile(model_.dir, "dfu_state"));
}

DfuSession::~DfuSession()
{
    // Every session writes its state back when it ends, so the next run on the same enumeration
    // resumes from it.
    save();
}

bool DfuSession::present() const
{
    // effective(now) evaluates the stored bus state at this moment; a unit that re-enumerated has
    // a new generation and counts as absent for an old session.
    const BusState bus = readBus(model_.dir).effective(nowMs());
    return bus.kind == BusState::Attached && bus.generation == model_.generation;
}

void DfuSession::save()
{
    // Memory is flushed before the state, so a restored state never refers to writes that were not
    // stored.
    UnitMemory::flushAll();
    char text[64];
    std::snprintf(text, sizeof text, "%llu %u %u 0x%08X", (unsigned long long)model_.generation,
                  unsigned(state_), unsigned(status_), unsigned(pointer_));
    // A unit that left the bus keeps its file unchanged; its next enumeration has another
    // generation and ignores the file anyway.
    if (text != savedState_ && present()) {
        writeFileAtomic(unitFile(model_.dir, "dfu_state"), std::string(text) + "\n");
        savedState_ = text;
    }
}

int DfuSession::setAltSetting(int alt)
{
    if (!present())
        return LIBUSB_ERROR_NO_DEVICE;
    // Only alt settings the descriptors advertise (model_.altCount) can be selected.
    if (alt < 0 || alt >= model_.altCount)
        return LIBUSB_ERROR_NOT_FOUND;
    alt_ = alt;
    return LIBUSB_SUCCESS;
}

int DfuSession::reset()
{
    if (!present())
        return LIBUSB_ERROR_NO_DEVICE;
    // Unlike DFU_ABORT, a reset clears an error state and drops any queued operation.
    state_ = dfuIDLE;
    status_ = statusOK;
    pending_ = Operation::None;
    return LIBUSB_SUCCESS;
}

int DfuSession::controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                std::uint16_t index, std::uint8_t *data, std::uint16_t length)
{
    if (length && !data)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (!present())
        return LIBUSB_ERROR_NO_DEVICE;
    // Bit 7 is direction, bits 5–6 type (0 standard, 1 class), bits 0–4 recipient (1 interface);
    // e.g. 0xA1 is an IN class request to an interface.
    const bool in = requestType & 0x80;
    const int type = (requestType >> 5) & 3;
    const int recipient = requestType & 0x1F;
    // Standard OUT requests such as SET_CONFIGURATION are not handled and answer with a pipe
    // error.
    if (type == 0 && in)
        return standardRequest(request, value, data, length);
    if (type == 1 && recipient == 1 && index == 0)
        return classRequest(in, request, value, data, length);
    return LIBUSB_ERROR_PIPE;
}

int DfuSession::standardRequest(std::uint8_t request, std::uint16_t value, std::uint8_t *data,
                                std::uint16_t length)
{
    Bytes reply;
    switch (request) {
    case 0x00: // GET_STATUS
        reply = {0, 0};
        break;
    case 0x06: { // GET_DESCRIPTOR
        const std::uint8_t index = std::uint8_t(value);
        // wValue carries the descriptor type in its high byte and the index in its low byte.
        switch (value >> 8) {
        case 0x01:
            reply = deviceDescriptor(model_);
            break;
        case 0x02:
            if (index != 0)
                return LIBUSB_ERROR_PIPE;
            reply = configDescriptor(model_);
            break;
        case 0x03: {
            const auto string = stringDescriptor(model_, index);
            if (!string)
                return LIBUSB_ERROR_PIPE;
            reply = *string;
            break;
        }
        case dfuFunctionalType:
            reply = functionalDescriptor();
            break;
        default:
            return LIBUSB_ERROR_PIPE;
        }
        break;
    }
    case 0x08: // GET_CONFIGURATION
        reply = {1};
        break;
    case 0x0A: // GET_INTERFACE
        reply = {std::uint8_t(alt_)};
        break;
    default:
        return LIBUSB_ERROR_PIPE;
    }
    // Like a real device, the reply is cut to the host's wLength and the byte count returned.
    const std::size_t n = std::min<std::size_t>(length, reply.size());
    std::copy_n(reply.begin(), n, data);
    return int(n);
}

int DfuSession::classRequest(bool in, std::uint8_t request, std::uint16_t value,
                             std::uint8_t *data, std::uint16_t length)
{
    const bool expectsIn = request == DFU_UPLOAD || request == DFU_GETSTATUS || request == DFU_GETSTATE;
    // A request sent in the wrong direction or with an unknown code moves the unit into dfuERROR,
    // as the bootloader does.
    if (in != expectsIn || request > DFU_ABORT)
        return stall();
    switch (request) {
    case DFU_DNLOAD:
        return download(value, data, length);
    case DFU_UPLOAD:
        return upload(value, data, length);
    case DFU_GETSTATUS:
        return getStatus(data, length);
    case DFU_CLRSTATUS:
        trace("CLRSTATUS in state %u", unsigned(state_));
        state_ = dfuIDLE;
        status_ = statusOK;
        pending_ = Operation::None;
        return 0;
    case DFU_GETSTATE:
        // A short buffer fails without entering dfuERROR.
        if (length < 1)
            return LIBUSB_ERROR_PIPE;
        data[0] = state_;
        return 1;
    case DFU_ABORT:
        // Abort is refused while an operation runs or after an error, which needs CLRSTATUS.
        if (state_ == dfuERROR || state_ == dfuDNBUSY || state_ == dfuMANIFEST)
            return stall();
        state_ = dfuIDLE;
        pending_ = Operation::None;
        return 0;
    default: // DFU_DETACH: the ROM bootloader is already in DFU mode
        return stall();
    }
}

int DfuSession::stall()
{
    trace("stall in state %u", unsigned(state_));
    // After a stall the host must send CLRSTATUS before any transfer other than status queries
    // works.
    state_ = dfuERROR;
    status_ = errSTALLEDPKT;
    return LIBUSB_ERROR_PIPE;
}

DfuSession::Region DfuSession::region() const
{
    switch (alt_) {
    case 0:
        // Alt 0 and 2 can be programmed; option bytes (1) and the feature word (3 and up) are
        // read-only.
        return {flashBase, flashSize, true};
    case 1:
        return {optionBytesBase, optionBytesSize, false};
    case 2:
        return {otpBase, otpSize, true};
    default:
        return {featureBase, featureSize, false};
    }
}

int DfuSession::download(std::uint16_t block, const std::uint8_t *data, std::uint16_t length)
{
    if (state_ != dfuIDLE && state_ != dfuDNLOAD_IDLE)
        return stall();
    // A zero-length download is the DfuSe leave request; the next GETSTATUS drops the unit off the
    // bus.
    if (length == 0) {
        trace("leave request");
        state_ = dfuMANIFEST_SYNC;
        return 0;
    }
    if (block == 0)
        return downloadCommand(data, length);
    // Block 1 is reserved in DfuSe; data blocks start at 2 and hold at most 2048 bytes.
    if (block == 1 || length > transferSize)
        return stall();

    // Block n lands at pointer + (n-2)*2048, e.g. pointer 0x08000000 and block 3 give 0x08000800.
    const std::uint64_t address = pointer_ + std::uint64_t(block - 2) * transferSize;
    const std::uint64_t budget = numericFault(model_.dir, fault::vanishAfter, UINT64_MAX);
    // The vanish budget counts bytes over this session; with vanishAfter 3000, the second
    // 2048-byte block crosses it and vanishDuring keeps 952 bytes.
    if (downloadedBytes_ + length > budget)
        return vanishDuring(address, data, length, budget);
    if (downloadedBytes_ + length > numericFault(model_.dir, fault::stallDownloadAfter, UINT64_MAX)) {
        int result = 0;
        // If the stall fault is cleared while waiting, waitOutStall returns false and the block is
        // accepted as usual.
        if (waitOutStall(fault::stallDownloadAfter, defaultStallSeconds, result))
            return result;
    }
    downloadedBytes_ += length;

    trace("DNLOAD block %u, %u bytes at 0x%08X", unsigned(block), unsigned(length), unsigned(address));
    // The write is only queued here; it reaches memory when the host next asks GETSTATUS.
    pending_ = Operation::Write;
    pendingAddress_ = address;
    pendingData_.assign(data, data + length);
    state_ = dfuDNLOAD_SYNC;
    return length;
}

int DfuSession::downloadCommand(const std::uint8_t *data, std::uint16_t length)
{
    // The address is little-endian in bytes 1–4: 21 00 00 00 08 sets the pointer to 0x08000000.
    const std::uint32_t address = length >= 5
        ? std::uint32_t(data[1]) | std::uint32_t(data[2]) << 8 | std::uint32_t(data[3]) << 16
            | std::uint32_t(data[4]) << 24
        : 0;
    // Five bytes with 0x41 erase one sector, one byte erases the whole flash.
    if (data[0] == cmdSetAddressPointer && length == 5)
        pending_ = Operation::SetPointer;
    else if (data[0] == cmdErase && length == 5)
        pending_ = Operation::Erase;
    else if (data[0] == cmdErase && length == 1)
        pending_ = Operation::MassErase;
    else if (data[0] == cmdReadUnprotect && length == 1)
        pending_ = Operation::ReadUnprotect;
    else
        return stall();
    // data[0] always exists here because zero-length downloads returned earlier.
    trace("command 0x%02X, address 0x%08X", unsigned(data[0]), unsigned(address));
    pendingAddress_ = address;
    state_ = dfuDNLOAD_SYNC;
    return length;
}

int DfuSession::getStatus(std::uint8_t *data, std::uint16_t length)
{
    if (length < 6)
        return LIBUSB_ERROR_PIPE;
    std::uint32_t pollMs = 0;
    DfuState reported = state_;
    bool leave = false;
    switch (state_) {
    case dfuDNLOAD_SYNC:
        // The queued operation runs on this status request; the host waits pollMs and asks again
        // for its result.
        pollMs = execute();
        state_ = reported = dfuDNBUSY;
        leave = leaveAfterStatus_;
        break;
    case dfuDNBUSY:
        status_ = pendingResult_;
        state_ = reported = status_ == statusOK ? dfuDNLOAD_IDLE : dfuERROR;
        break;
    case dfuMANIFEST_SYNC:
        // The bootloader jumps to the application from here.
        state_ = reported = dfuMANIFEST;
        leave = true;
        // With this fault the status request itself fails and the unit reboots without sending a
        // reply.
        if (faultArgument(model_.dir, fault::leaveStatusError)) {
            leaveBus(BusState::Rebooting);
            return LIBUSB_ERROR_IO;
        }
        break;
    default:
        break;
    }
    // Six-byte DFU status: status, 24-bit little-endian poll timeout, state, string index 0.
    data[0] = status_;
    data[1] = std::uint8_t(pollMs);
    data[2] = std::uint8_t(pollMs >> 8);
    data[3] = std::uint8_t(pollMs >> 16);
    data[4] = reported;
    data[5] = 0;
    // The reply is built before the unit leaves, so the host still gets this status before the
    // reboot.
    if (leave) {
        leaveAfterStatus_ = false;
        leaveBus(BusState::Rebooting);
    }
    return 6;
}

std::uint32_t DfuSession::execute()
{
    const bool realistic = realisticTiming(model_.dir);
    std::uint32_t pollMs = 0;
    DfuStatus result = statusOK;
    const Region memory = region();
    switch (pending_) {
    case Operation::SetPointer:
        // An address outside the current alt's region leaves the pointer unchanged and reports
        // errTARGET.
        if (pendingAddress_ < memory.base || pendingAddress_ >= memory.base + std::uint64_t(memory.size))
            result = errTARGET;
        else
            pointer_ = std::uint32_t(pendingAddress_);
        break;
    case Operation::Erase:
        result = erase(std::uint32_t(pendingAddress_), pollMs);
        break;
    case Operation::MassErase:
        if (alt_ != 0) {
            result = errTARGET;
        } else {
            massErase();
            pollMs = 10000;
        }
        break;
    case Operation::ReadUnprotect:
        // Removing the read protection wipes the flash and restarts the chip.
        massErase();
        // The unit restarts after the status that reports this command, through getStatus.
        leaveAfterStatus_ = true;
        break;
    case Operation::Write:
        result = program(pendingAddress_, pendingData_.data(), pendingData_.size());
        pollMs = programMs(pendingData_.size());
        break;
    case Operation::None:
        // Reached when a sync state has no operation queued.
        result = errUNKNOWN;
        break;
    }
    trace("executed, status %u", unsigned(result));
    pending_ = Operation::None;
    pendingData_.clear();
    pendingResult_ = result;
    // Poll times are only reported under realistic timing; otherwise the host polls at once.
    return realistic ? pollMs : 0;
}

bool DfuSession::read(std::uint64_t address, std::uint8_t *out, std::size_t length) const
{
    const Region memory = region();
    // The range must lie inside the current alt's region; nothing is copied otherwise.
    if (address < memory.base || address + length > memory.base + std::uint64_t(memory.size))
        return false;
    const std::size_t offset = std::size_t(address - memory.base);
    const std::uint8_t *source = nullptr;
    switch (alt_) {
    case 0:
        source = UnitMemory::of(model_.dir).flash().data();
        break;
    case 1:
        source = optionBytes;
        break;
    case 2:
        source = UnitMemory::of(model_.dir).otp().data();
        break;
    default:
        source = featureBytes;
        break;
    }
    std::copy_n(source + offset, length, out);
    return true;
}

// Flash and OTP program like NOR memory: a write can only clear bits, so only
// erased (0xFF) bytes take a new value exactly.
DfuStatus DfuSession::program(std::uint64_t address, const std::uint8_t *bytes, std::size_t length)
{
    const Region memory = region();
    if (!memory.writable)
        return errWRITE;
    if (address < memory.base || address + length > memory.base + std::uint64_t(memory.size))
        return errADDRESS;
    UnitMemory &unit = UnitMemory::of(model_.dir);
    Bytes &target = alt_ == 0 ? unit.flash() : unit.otp();
    const std::size_t offset = std::size_t(address - memory.base);
    // The stuck byte may be given as an absolute flash address or as a flash offset; both end as
    // an offset.
    std::uint64_t stuck = numericFault(model_.dir, fault::stuckByte, UINT64_MAX);
    if (stuck >= flashBase && stuck != UINT64_MAX)
        stuck -= flashBase;
    for (std::size_t i = 0; i < length; ++i) {
        // The stuck byte keeps its old value, yet the write still reports statusOK, so only a
        // read-back shows it.
        if (alt_ == 0 && offset + i == stuck)
            continue;
        // AND models NOR programming: 0xFF with 0x5A gives 0x5A, but 0x0F with 0xF0 gives 0x00.
        target[offset + i] &= bytes[i];
    }
    unit.changed();
    return statusOK;
}

DfuStatus DfuSession::erase(std::uint32_t address, std::uint32_t &pollMs)
{
    Sector sector{};
    // Only flash sectors can be erased; sectorAt picks the sector from the flash offset.
    if (alt_ != 0 || address < flashBase || !sectorAt(address - flashBase, sector))
        return errTARGET;
    UnitMemory &unit = UnitMemory::of(model_.dir);
    std::fill_n(unit.flash().begin() + sector.offset, sector.size, 0xFF);
    unit.changed();
    pollMs = eraseMs(sector.size);
    return statusOK;
}

void DfuSession::massErase()
{
    UnitMemory &unit = UnitMemory::of(model_.dir);
    // Flash only; the OTP area is left as it is.
    std::fill(unit.flash().begin(), unit.flash().end(), 0xFF);
    unit.changed();
}

int DfuSession::upload(std::uint16_t block, std::uint8_t *data, std::uint16_t length)
{
    if (state_ != dfuIDLE && state_ != dfuUPLOAD_IDLE)
        return stall();
    if (block == 0) {
        const std::uint8_t commands[] = {cmdGetCommands, cmdSetAddressPointer, cmdErase,
                                         cmdReadUnprotect};
        const std::size_t n = std::min<std::size_t>(length, sizeof commands);
        std::copy_n(commands, n, data);
        // Block 0 of an upload returns the supported DfuSe commands, cut to the host's length.
        state_ = dfuUPLOAD_IDLE;
        return int(n);
    }
    if (block == 1 || length > transferSize)
        return stall();

    const std::uint64_t address = pointer_ + std::uint64_t(block - 2) * transferSize;
    const Region memory = region();
    const std::uint64_t end = memory.base + std::uint64_t(memory.size);
    if (address < memory.base || address >= end) {
        // stall sets errSTALLEDPKT, which is then replaced by errADDRESS.
        stall();
        status_ = errADDRESS;
        return LIBUSB_ERROR_PIPE;
    }
    if (alt_ == 2 && faultArgument(model_.dir, fault::stallOtpUpload)) {
        int result = 0;
        // For this fault the argument is the hold time in seconds.
        const std::int64_t seconds =
            std::int64_t(numericFault(model_.dir, fault::stallOtpUpload, defaultStallSeconds));
        if (waitOutStall(fault::stallOtpUpload, seconds, result))
            return result;
    }
    // A short block ends the upload, as DFU has it.
    const std::size_t n = std::size_t(std::min<std::uint64_t>(length, end - address));
    // The range was checked above, so this read always succeeds.
    read(address, data, n);
    trace("UPLOAD block %u, %u bytes at 0x%08X", unsigned(block), unsigned(n), unsigned(address));
    // With 100 bytes left and a 2048-byte request, 100 bytes are returned and the unit goes back
    // to dfuIDLE.
    state_ = n < length ? dfuIDLE : dfuUPLOAD_IDLE;
    return int(n);
}

// Holds the transfer until the unit is unplugged (the transfer fails), the
// fault is cleared (it goes on) or the fault's time runs out.
bool DfuSession::waitOutStall(const char *faultName, std::int64_t seconds, int &result)
{
    // The hold is capped at one day whatever the fault says.
    const std::int64_t deadline = nowMs() + std::min<std::int64_t>(seconds, 86400) * 1000;
    const std::string marker = unitFile(model_.dir, "stalled");
    // While the transfer is held, a "stalled" file holding this process id exists in the unit's
    // directory.
    writeFileAtomic(marker, std::to_string(getpid()) + "\n");
    trace("transfer stalls (%s)", faultName);
    bool ended = false;
    for (;;) {
        if (!present()) {
            result = LIBUSB_ERROR_NO_DEVICE;
            ended = true;
            break;
        }
        if (!faultArgument(model_.dir, faultName))
            break;
        if (nowMs() >= deadline) {
            result = LIBUSB_ERROR_TIMEOUT;
            ended = true;
            break;
        }
        usleep(stallPollMs * 1000);
    }
    unlink(marker.c_str());
    // True means the transfer is over with result; false means the fault was cleared and the
    // caller carries on.
    return ended;
}

// The unit drops off the bus in the middle of a block: what arrived up to the
// fault's byte count is in the memory, nothing after it.
int DfuSession::vanishDuring(std::uint64_t address, const std::uint8_t *data, std::uint16_t length,
                             std::uint64_t budget)
{
    // Keeps the bytes up to the budget: with 2048 already sent, budget 3000 and a 2048-byte block,
    // 952 are written.
    const std::size_t kept = std::size_t(std::min<std::uint64_t>(
        length, budget > downloadedBytes_ ? budget - downloadedBytes_ : 0));
    if (kept > 0)
        program(address, data, kept);
    downloadedBytes_ += kept;
    trace("vanishes after %u bytes", unsigned(downloadedBytes_));
    // Detached has no return time, unlike a reboot.
    leaveBus(BusState::Detached);
    return LIBUSB_ERROR_NO_DEVICE;
}

void DfuSession::leaveBus(BusState::Kind kind)
{
    // Memory is flushed first so everything written before leaving is stored.
    UnitMemory::flushAll();
    const std::int64_t now = nowMs();
    BusState bus = readBus(model_.dir).effective(now);
    bus.kind = kind;
    // A rebooting unit comes back after returnDelayMs; any other kind gets no return time.
    bus.returnsAtMs = kind == BusState::Rebooting ? now + returnDelayMs(model_.dir) : 0;
    writeBus(model_.dir, bus);
    trace("leaves the bus");
}

} // namespace vunit
