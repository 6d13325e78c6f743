// libusb-1.0 as dfu-util sees it, with virtual Arc-31 units in DFU mode on the
// bus instead of real hardware. Built as libusb-1.0.so.0 and found before the
// system's library through LD_LIBRARY_PATH; the bus is the directory named by
// VIRTUAL_DFU_UNITS (one subdirectory per unit, see unit_store.h). Without that
// variable the bus is empty.

#include "descriptors.h"
#include "dfu_session.h"
#include "libusb_abi.h"
#include "run_record.h"
#include "unit_memory.h"

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <type_traits>
#include <vector>

#ifdef _WIN32
#define VUNIT_API extern "C" __declspec(dllexport)
#else
#define VUNIT_API extern "C" __attribute__((visibility("default")))
#endif

// Contexts carry no state; libusb_init allocates one only so the caller gets a distinct non-null
// pointer to hand back, and libusb_exit deletes it.
struct libusb_context {
    int unused = 0;
};

// A reference-counted snapshot of one unit taken at enumeration: references starts at 1 for the
// list that created it, and unref deletes the device when the count reaches zero. The model keeps
// the bus generation seen at enumeration, which present() compares against the unit's current one.
struct libusb_device {
    int references = 1;
    vunit::DeviceModel model;
};

// Owns the DFU session and holds one reference on its device, taken in libusb_open and dropped in
// libusb_close after the handle itself is deleted.
struct libusb_device_handle {
    libusb_device *device = nullptr;
    std::unique_ptr<vunit::DfuSession> session;
    // -1 means not claimed; libusb_claim_interface sets it, and releaseLock puts it back to -1 on
    // release or close.
    int lockFd = -1; // held while the interface is claimed
};

namespace {

// One allocation per libusb_get_config_descriptor call, freed as a whole.
struct ConfigBlock {
    // Must stay the first member so that a pointer to config is also a pointer to the whole block.
    libusb_config_descriptor config;
    libusb_interface interface;
    // Sized for interfaceCount alternate settings, of which only the first model.altCount are
    // filled, so altCount may not exceed interfaceCount.
    libusb_interface_descriptor alts[vunit::interfaceCount];
    // Pointed to as the extra bytes of the last alternate setting, so it lives exactly as long as
    // the descriptor handed out.
    unsigned char functional[9];
};
// The reinterpret_cast in libusb_free_config_descriptor is only valid for a standard-layout block
// with config at offset zero; the build fails otherwise.
static_assert(std::is_standard_layout_v<ConfigBlock> && offsetof(ConfigBlock, config) == 0,
              "libusb_free_config_descriptor casts back to the block");

// Allocated once and never freed, so it still exists when the destructor hook runs at unload.
// Recursive, so a thread that already holds it can lock it again.
std::recursive_mutex &apiMutex()
{
    static auto *mutex = new std::recursive_mutex;
    return *mutex;
}

// Never destroyed: the unload hook below still needs it.
std::set<libusb_device_handle *> &openHandles()
{
    // Holds every handle from libusb_open until libusb_close, so saveAll reaches sessions the
    // caller never closed.
    static auto *handles = new std::set<libusb_device_handle *>;
    return *handles;
}

// Callers hold apiMutex; each open session saves its state, and then all unit memory is flushed.
void saveAll()
{
    for (libusb_device_handle *handle : openHandles())
        handle->session->save();
    vunit::UnitMemory::flushAll();
}

// dfu-util ends most failures with exit() and closes nothing; the unit's
// memory and state still reach its directory.
__attribute__((destructor)) void saveAtExit()
{
    // Taking the API lock keeps the final save from running while another thread is inside a call.
    std::lock_guard<std::recursive_mutex> lock(apiMutex());
    saveAll();
    // Appends the END line for every unit this process claimed, after its state is already on
    // disk.
    vunit::recordRunEnds();
}

// A null device is ignored; the count is only changed by callers holding apiMutex.
void unref(libusb_device *device)
{
    if (device && --device->references == 0)
        delete device;
}

// A device counts only if its unit is attached now and in the generation seen at enumeration:
// enumerated at generation 4 and re-plugged to 5, it reads as gone even though the unit is
// attached. A rebooting unit past its return time counts as attached one generation on, through
// effective().
bool present(const libusb_device *device)
{
    const vunit::BusState bus = vunit::readBus(device->model.dir).effective(vunit::nowMs());
    return bus.kind == vunit::BusState::Attached && bus.generation == device->model.generation;
}

// Safe to call twice, since the descriptor is reset to -1 after closing.
void releaseLock(libusb_device_handle *handle)
{
    if (handle->lockFd >= 0) {
        vunit::unlockAndClose(handle->lockFd);
        handle->lockFd = -1;
    }
}

// Little-endian 16-bit value from two bytes; for example bytes 0x34, 0x12 at at and at+1 give
// 0x1234.
std::uint16_t le16(const vunit::Bytes &bytes, std::size_t at)
{
    return std::uint16_t(bytes[at] | bytes[at + 1] << 8);
}

// Runs body under the API lock and turns exceptions into libusb codes so none crosses the C
// boundary: bad_alloc becomes LIBUSB_ERROR_NO_MEM, anything else LIBUSB_ERROR_OTHER. The body's
// return type must accept these int codes.
template <typename F>
auto guarded(F &&body) -> decltype(body())
{
    std::lock_guard<std::recursive_mutex> lock(apiMutex());
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return LIBUSB_ERROR_NO_MEM;
    } catch (...) {
        return LIBUSB_ERROR_OTHER;
    }
}

} // namespace

// A null context pointer is accepted and then nothing is allocated.
VUNIT_API int libusb_init(libusb_context **context)
{
    return guarded([&] {
        if (context)
            *context = new libusb_context;
        return int(LIBUSB_SUCCESS);
    });
}

// Saves every open session and flushes memory before deleting the context; the handles themselves
// stay open.
VUNIT_API void libusb_exit(libusb_context *context)
{
    std::lock_guard<std::recursive_mutex> lock(apiMutex());
    saveAll();
    delete context;
}

// Every option is accepted and ignored.
VUNIT_API int libusb_set_option(libusb_context *, int, ...)
{
    return LIBUSB_SUCCESS;
}

VUNIT_API void libusb_set_debug(libusb_context *, int)
{
}

VUNIT_API const libusb_version *libusb_get_version(void)
{
    static const libusb_version version = {1, 0, 26, 11724, "", "virtual Arc-31 unit"};
    return &version;
}

// Codes not listed here map to "**UNKNOWN**".
VUNIT_API const char *libusb_error_name(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS:
        return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
        return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
        return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
        return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
        return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
        return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
        return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
        return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER:
        return "LIBUSB_ERROR_OTHER";
    default:
        return "**UNKNOWN**";
    }
}

// Builds a fresh device for every attached unit on each call, so two lists never share devices.
// Detached units, and rebooting ones whose return time has not come, are left out.
VUNIT_API ssize_t libusb_get_device_list(libusb_context *, libusb_device ***list)
{
    if (!list)
        return LIBUSB_ERROR_INVALID_PARAM;
    return guarded([&]() -> ssize_t {
        std::vector<libusb_device *> devices;
        // Without the variable, or with it empty, the list is empty but is still allocated with
        // its terminating null.
        const char *busDir = std::getenv("VIRTUAL_DFU_UNITS");
        if (busDir && *busDir) {
            const auto dirs = vunit::unitDirectories(busDir);
            const std::int64_t now = vunit::nowMs();
            for (std::size_t i = 0; i < dirs.size(); ++i) {
                const vunit::BusState bus = vunit::readBus(dirs[i]).effective(now);
                if (bus.kind != vunit::BusState::Attached)
                    continue;
                auto *device = new libusb_device;
                // Ports follow the sorted directory order starting at 1. The stored generation is
                // the effective one, so a unit just back from a reboot is enumerated one
                // generation on.
                device->model = vunit::DeviceModel::load(dirs[i], int(i) + 1, bus.generation);
                devices.push_back(device);
            }
        }
        // One extra zeroed slot ends the list with a null, which libusb_free_device_list walks to.
        auto **out = static_cast<libusb_device **>(std::calloc(devices.size() + 1, sizeof(libusb_device *)));
        // Devices already created are released so that a failed allocation leaks none of them.
        if (!out) {
            for (libusb_device *device : devices)
                unref(device);
            return LIBUSB_ERROR_NO_MEM;
        }
        std::copy(devices.begin(), devices.end(), out);
        *list = out;
        return ssize_t(devices.size());
    });
}

// With unrefDevices zero the devices keep the list's reference and the caller owns them.
VUNIT_API void libusb_free_device_list(libusb_device **list, int unrefDevices)
{
    if (!list)
        return;
    std::lock_guard<std::recursive_mutex> lock(apiMutex());
    if (unrefDevices)
        for (libusb_device **device = list; *device; ++device)
            unref(*device);
    std::free(list);
}

// A null device passes through unchanged.
VUNIT_API libusb_device *libusb_ref_device(libusb_device *device)
{
    std::lock_guard<std::recursive_mutex> lock(apiMutex());
    if (device)
        ++device->references;
    return device;
}

VUNIT_API void libusb_unref_device(libusb_device *device)
{
    std::lock_guard<std::recursive_mutex> lock(apiMutex());
    unref(device);
}

// Fills the structure from the raw 18-byte descriptor at the standard USB byte offsets, reading
// the two-byte fields as little-endian.
VUNIT_API int libusb_get_device_descriptor(libusb_device *device, libusb_device_descriptor *desc)
{
    if (!device || !desc)
        return LIBUSB_ERROR_INVALID_PARAM;
    return guarded([&] {
        const vunit::Bytes d = vunit::deviceDescriptor(device->model);
        desc->bLength = d[0];
        desc->bDescriptorType = d[1];
        desc->bcdUSB = le16(d, 2);
        desc->bDeviceClass = d[4];
        desc->bDeviceSubClass = d[5];
        desc->bDeviceProtocol = d[6];
        desc->bMaxPacketSize0 = d[7];
        desc->idVendor = le16(d, 8);
        desc->idProduct = le16(d, 10);
        desc->bcdDevice = le16(d, 12);
        desc->iManufacturer = d[14];
        desc->iProduct = d[15];
        desc->iSerialNumber = d[16];
        desc->bNumConfigurations = d[17];
        return int(LIBUSB_SUCCESS);
    });
}

// Only configuration index 0 exists. Everything goes into one ConfigBlock, with the interface and
// alternate-setting arrays pointing into that same block, so the caller frees it all with one
// call.
VUNIT_API int libusb_get_config_descriptor(libusb_device *device, std::uint8_t index,
                                           libusb_config_descriptor **config)
{
    if (!device || !config)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    return guarded([&] {
        const vunit::DeviceModel &model = device->model;
        const vunit::Bytes raw = vunit::configDescriptor(model);
        auto *block = new ConfigBlock{};
        const vunit::Bytes functional = vunit::functionalDescriptor();
        std::copy(functional.begin(), functional.end(), block->functional);
        for (int alt = 0; alt < model.altCount; ++alt) {
            const vunit::Bytes d = vunit::interfaceDescriptor(alt);
            libusb_interface_descriptor &intf = block->alts[alt];
            intf.bLength = d[0];
            intf.bDescriptorType = d[1];
            intf.bInterfaceNumber = d[2];
            intf.bAlternateSetting = d[3];
            intf.bNumEndpoints = d[4];
            intf.bInterfaceClass = d[5];
            intf.bInterfaceSubClass = d[6];
            intf.bInterfaceProtocol = d[7];
            intf.iInterface = d[8];
            // libusb hands out what follows an interface descriptor as its
            // extra bytes; the functional descriptor comes after the last one.
            if (alt == model.altCount - 1) {
                intf.extra = block->functional;
                intf.extra_length = int(sizeof block->functional);
            }
        }
        // One interface whose alternate settings are the unit's altCount memories.
        block->interface.altsetting = block->alts;
        block->interface.num_altsetting = model.altCount;
        libusb_config_descriptor &c = block->config;
        c.bLength = raw[0];
        c.bDescriptorType = raw[1];
        c.wTotalLength = le16(raw, 2);
        c.bNumInterfaces = raw[4];
        c.bConfigurationValue = raw[5];
        c.iConfiguration = raw[6];
        c.bmAttributes = raw[7];
        c.MaxPower = raw[8];
        c.interface = &block->interface;
        *config = &block->config;
        return int(LIBUSB_SUCCESS);
    });
}

// The only configuration is also the active one.
VUNIT_API int libusb_get_active_config_descriptor(libusb_device *device, libusb_config_descriptor **config)
{
    return libusb_get_config_descriptor(device, 0, config);
}

// The pointer must come from libusb_get_config_descriptor, since it is cast back to the block it
// heads; deleting null does nothing.
VUNIT_API void libusb_free_config_descriptor(libusb_config_descriptor *config)
{
    delete reinterpret_cast<ConfigBlock *>(config);
}

// Every unit sits on bus 1.
VUNIT_API std::uint8_t libusb_get_bus_number(libusb_device *)
{
    return 1;
}

// A null device yields address 0.
VUNIT_API std::uint8_t libusb_get_device_address(libusb_device *device)
{
    return device ? device->model.address() : 0;
}

// Units hang off a single level, so exactly one port number is written and the count returned is
// 1.
VUNIT_API int libusb_get_port_numbers(libusb_device *device, std::uint8_t *ports, int length)
{
    if (!device || !ports || length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    ports[0] = std::uint8_t(device->model.port);
    return 1;
}

// Fails with LIBUSB_ERROR_NO_DEVICE for a unit that is gone or was re-plugged since enumeration,
// and with LIBUSB_ERROR_ACCESS while the access-denied fault is set. If the session constructor
// throws, unique_ptr frees the handle, no reference is taken, and guarded returns the error.
VUNIT_API int libusb_open(libusb_device *device, libusb_device_handle **handle)
{
    if (!device || !handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    return guarded([&] {
        if (!present(device))
            return int(LIBUSB_ERROR_NO_DEVICE);
        // Only the presence of the fault file counts; its argument, even an empty one, is not
        // looked at.
        if (vunit::faultArgument(device->model.dir, vunit::fault::accessDenied))
            return int(LIBUSB_ERROR_ACCESS);
        auto opened = std::make_unique<libusb_device_handle>();
        opened->session = std::make_unique<vunit::DfuSession>(device->model);
        opened->device = device;
        // The handle's reference keeps the device alive after its list is freed.
        ++device->references;
        *handle = opened.release();
        // Registered so that an exit without libusb_close still saves this session.
        openHandles().insert(*handle);
        return int(LIBUSB_SUCCESS);
    });
}

VUNIT_API libusb_device *libusb_get_device(libusb_device_handle *handle)
{
    return handle ? handle->device : nullptr;
}

// The handle leaves openHandles first so that a later saveAll never touches a deleted session. The
// device pointer is read before deletion and unreferenced last.
VUNIT_API void libusb_close(libusb_device_handle *handle)
{
    if (!handle)
        return;
    std::lock_guard<std::recursive_mutex> lock(apiMutex());
    openHandles().erase(handle);
    releaseLock(handle);
    libusb_device *device = handle->device;
    delete handle; // the session saves itself
    unref(device);
}

// Only interface 0 exists, and a second claim on the same handle succeeds without touching the
// lock again.
VUNIT_API int libusb_claim_interface(libusb_device_handle *handle, int interfaceNumber)
{
    if (!handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    return guarded([&] {
        if (!handle->session->present())
            return int(LIBUSB_ERROR_NO_DEVICE);
        if (interfaceNumber != 0)
            return int(LIBUSB_ERROR_NOT_FOUND);
        if (handle->lockFd >= 0)
            return int(LIBUSB_SUCCESS);
        // Like the kernel, one process at a time gets the interface.
        const std::string path = vunit::unitFile(handle->device->model.dir, "lock");
        // A lock file that cannot be opened gives LIBUSB_ERROR_IO; one locked by another process
        // gives LIBUSB_ERROR_BUSY.
        const int fd = vunit::openLockFile(path);
        if (fd < 0)
            return int(LIBUSB_ERROR_IO);
        if (!vunit::tryLockExclusive(fd)) {
            vunit::unlockAndClose(fd);
            return int(LIBUSB_ERROR_BUSY);
        }
        handle->lockFd = fd;
        // Recorded once per unit per process, however often it is claimed.
        vunit::recordRunStart(handle->device->model.dir);
        return int(LIBUSB_SUCCESS);
    });
}

// Releasing an interface that was never claimed gives LIBUSB_ERROR_NOT_FOUND. The lock is dropped
// even for a unit that has left the bus, which is then reported as LIBUSB_ERROR_NO_DEVICE.
VUNIT_API int libusb_release_interface(libusb_device_handle *handle, int interfaceNumber)
{
    if (!handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    return guarded([&] {
        if (interfaceNumber != 0 || handle->lockFd < 0)
            return int(LIBUSB_ERROR_NOT_FOUND);
        releaseLock(handle);
        return int(handle->session->present() ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE);
    });
}

VUNIT_API int libusb_set_interface_alt_setting(libusb_device_handle *handle, int interfaceNumber,
                                               int alternateSetting)
{
    if (!handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    return guarded([&] {
        if (interfaceNumber != 0)
            return int(LIBUSB_ERROR_NOT_FOUND);
        return handle->session->setAltSetting(alternateSetting);
    });
}

VUNIT_API int libusb_reset_device(libusb_device_handle *handle)
{
    if (!handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    return guarded([&] { return handle->session->reset(); });
}

// The timeout argument is ignored; the session answers at once.
VUNIT_API int libusb_control_transfer(libusb_device_handle *handle, std::uint8_t requestType,
                                      std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                      unsigned char *data, std::uint16_t length, unsigned int)
{
    if (!handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    return guarded([&] {
        return handle->session->controlTransfer(requestType, request, value, index, data, length);
    });
}

// Asks for the string descriptor in language 0x0409 and copies its UTF-16LE code units as single
// bytes, replacing any unit with a non-zero high byte by '?'. The output is cut to length - 1
// characters and always ends with a NUL: a 10-byte reply carries 4 characters, but with length 3
// only 2 are copied.
VUNIT_API int libusb_get_string_descriptor_ascii(libusb_device_handle *handle, std::uint8_t index,
                                                 unsigned char *data, int length)
{
    if (!handle || !data || length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    unsigned char buffer[255];
    const int r = libusb_control_transfer(handle, 0x80, 0x06, std::uint16_t(0x0300 | index), 0x0409,
                                          buffer, sizeof buffer, 1000);
    if (r < 0)
        return r;
    // A reply shorter than the two-byte header, or not of descriptor type 3, gives
    // LIBUSB_ERROR_IO.
    if (r < 2 || buffer[1] != 0x03)
        return LIBUSB_ERROR_IO;
    int out = 0;
    for (int i = 2; i + 1 < r && out < length - 1; i += 2)
        data[out++] = buffer[i + 1] ? '?' : buffer[i];
    data[out] = '\0';
    return out;
}
