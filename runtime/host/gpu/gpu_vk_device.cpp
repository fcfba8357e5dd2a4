// The Vulkan executor's instance, factory, adapters, device, queue, fences and
// the debug message queue.
#include "runtime/host/gpu/gpu_log.h"

#include "runtime/host/host_exit.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/gpu/gpu_vk.h"
#include "runtime/host/host_thread.h"

#include <cstdarg>
#include <cstdio>
#include <new>

namespace gpu_vk {
namespace {

// Consumed by the first failure in the process, so later factory attempts fail without printing
// the driver hint again.
std::once_flag s_unavailable_once;

struct validation_switches {
    host_switch validation{"GPU_VALIDATION", host_switch_kind::text, host_floor::host, "",
                           "the Vulkan validation layer on every device: 1 prints each error and warning it reports "
                           "as a [gpu] line; exit also ends the process with code 70 at the first one, or at the "
                           "first device when the layer is not installed"};
};
HOST_SWITCHES(validation_switches) s_sw;

// Must match the exit code quoted in the switch's help text above.
constexpr int k_validation_exit_code = 70;

// Both print and exit write the log line. exit additionally ends the process, for a warning as
// well as for an error.
enum class validation_mode { off, print, exit };

// Reads the switch text as a mode. Unset, empty and "0" mean off, "exit" means exit, and other
// text means print, so "1" and "yes" behave the same.
validation_mode forced_validation()
{
    const char* t = s_sw.validation.text();
    if (!t || !*t || strcmp(t, "0") == 0)
        return validation_mode::off;
    return strcmp(t, "exit") == 0 ? validation_mode::exit : validation_mode::print;
}

// Takes the reason and a number that is a VkResult or a device count, depending on the caller.
// Only the first reason reaches the log. Callers still have to return their own error, because
// this neither stops nor throws.
void report_unavailable(const char* why, int code)
{
    std::call_once(s_unavailable_once, [&] {
        host_log(gpu_log, "no usable Vulkan driver (%s, %d): install mesa-vulkan-drivers or a GPU driver\n", why,
                 code);
    });
}

// Vulkan calls this for the messenger set up in create_instance, with the instance passed as user
// data. It files the message in the instance's list first, so the info queue sees it even when
// nothing is printed, and then logs or exits as the switch asks. It can run during
// vkCreateInstance, before the instance handle exists, so it must not use the handle.
VKAPI_ATTR VkBool32 VKAPI_CALL debug_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT types,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void* user)
{
    // The bits are tested from the most severe down, and a severity with none of these bits stays
    // a plain message.
    gpu_message_severity sev = gpu_message_severity_message;
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
        sev = gpu_message_severity_error;
    else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)
        sev = gpu_message_severity_warning;
    else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT)
        sev = gpu_message_severity_info;
    const char* text = data && data->pMessage ? data->pMessage : "";
    instance_message(static_cast<instance*>(user), sev, data ? data->messageIdNumber : 0, text);
    // The loader's own lines (a driver file it cannot open) are not findings.
    const validation_mode mode =
        types & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT ? forced_validation() : validation_mode::off;
    if (mode != validation_mode::off) {
        // Anything that is not an error is labelled a warning, which holds because the messenger
        // subscribes to those two severities alone.
        host_log(gpu_log, "validation %s: %s\n", sev == gpu_message_severity_error ? "error" : "warning", text);
        if (mode == validation_mode::exit)
            host_exit_now(k_validation_exit_code);
    }
    // VK_FALSE lets the Vulkan call that triggered the message go on; VK_TRUE would make it fail
    // with a validation error.
    return VK_FALSE;
}

// Works without an instance, since layer properties are a loader query. Like the other lookups
// here it asks for the count first, then fills an array of that size. A failing count query reads
// as "not installed".
bool has_layer(const char* name)
{
    uint32_t n = 0;
    if (vkEnumerateInstanceLayerProperties(&n, nullptr) != VK_SUCCESS)
        return false;
    std::vector<VkLayerProperties> layers(n);
    vkEnumerateInstanceLayerProperties(&n, layers.data());
    for (auto& l : layers)
        if (strcmp(l.layerName, name) == 0)
            return true;
    return false;
}

bool has_instance_extension(const std::vector<VkExtensionProperties>& exts, const char* name)
{
    for (auto& e : exts)
        if (strcmp(e.extensionName, name) == 0)
            return true;
    return false;
}

// Extensions that a layer itself provides are listed under the layer's name and may be absent from
// the loader's general list, so they need this separate query.
bool layer_has_extension(const char* layer, const char* name)
{
    uint32_t n = 0;
    if (vkEnumerateInstanceExtensionProperties(layer, &n, nullptr) != VK_SUCCESS)
        return false;
    std::vector<VkExtensionProperties> exts(n);
    vkEnumerateInstanceExtensionProperties(layer, &n, exts.data());
    return has_instance_extension(exts, name);
}

bool has_device_extension(VkPhysicalDevice p, const char* name)
{
    uint32_t n = 0;
    vkEnumerateDeviceExtensionProperties(p, nullptr, &n, nullptr);
    std::vector<VkExtensionProperties> exts(n);
    vkEnumerateDeviceExtensionProperties(p, nullptr, &n, exts.data());
    for (auto& e : exts)
        if (strcmp(e.extensionName, name) == 0)
            return true;
    return false;
}

// Builds the VkInstance and its optional parts: X11 surfaces, the validation layer and
// synchronisation checks. Each name is requested only after it was found, because vkCreateInstance
// fails outright on an unknown layer or extension. Returns null after reporting the reason; on
// success the caller owns the returned reference.
instance* create_instance()
{
    uint32_t n = 0;
    VkResult r = vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr);
    if (r != VK_SUCCESS) {
        report_unavailable("the Vulkan loader answers no extensions", r);
        return nullptr;
    }
    std::vector<VkExtensionProperties> exts(n);
    vkEnumerateInstanceExtensionProperties(nullptr, &n, exts.data());
    // Allocated before the VkInstance because the create-time messenger already carries this
    // pointer as its user data.
    auto* inst = new instance;
    std::vector<const char*> want, layers;
    // The two extensions are useful only as a pair. xlib_surface records the outcome, and later
    // decides both the swapchain extension on the device and the tearing answer of the factory.
    if (has_instance_extension(exts, VK_KHR_SURFACE_EXTENSION_NAME) &&
        has_instance_extension(exts, "VK_KHR_xlib_surface")) {
        want.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
        want.push_back("VK_KHR_xlib_surface");
        inst->xlib_surface = true;
    }
    bool sync_validation = false;
    const validation_mode forced = forced_validation();
    const bool layer = has_layer("VK_LAYER_KHRONOS_validation");
    // In print mode a missing layer costs one log line and the instance is then made without
    // validation. In exit mode the process stops here, so a run that demands validation cannot
    // pass without it.
    if (forced != validation_mode::off && !layer) {
        host_log(gpu_log, "GPU_VALIDATION is set but the Vulkan validation layer is not installed "
                          "(vulkan-validationlayers)\n");
        if (forced == validation_mode::exit)
            host_exit_now(k_validation_exit_code);
    }
    // Either the debug layer setting or the switch turns validation on, but the layer and the
    // debug-utils extension must both be present. Without the extension there would be no callback
    // to deliver the findings.
    if ((gpu_debug_layer_enabled() || forced != validation_mode::off) && layer &&
        has_instance_extension(exts, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
        layers.push_back("VK_LAYER_KHRONOS_validation");
        want.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        inst->validation = true;
        sync_validation = layer_has_extension("VK_LAYER_KHRONOS_validation", VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
        if (sync_validation)
            want.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
    }
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "tovarin";
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo ci{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ci.pApplicationInfo = &app;
    ci.enabledExtensionCount = uint32_t(want.size());
    ci.ppEnabledExtensionNames = want.data();
    ci.enabledLayerCount = uint32_t(layers.size());
    ci.ppEnabledLayerNames = layers.data();
    VkDebugUtilsMessengerCreateInfoEXT mi{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    mi.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    mi.pfnUserCallback = debug_callback;
    mi.pUserData = inst;
    // The debug layer also checks synchronisation: hazards between copies,
    // draws and barriers are its messages too.
    VkValidationFeatureEnableEXT sync_feature = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT;
    VkValidationFeaturesEXT vf{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
    vf.enabledValidationFeatureCount = 1;
    vf.pEnabledValidationFeatures = &sync_feature;
    // Chained only when the extension was requested above, as its structure is not valid on an
    // instance that did not enable it.
    if (sync_validation)
        mi.pNext = &vf;
    // Hanging the messenger on the create info covers vkCreateInstance and vkDestroyInstance
    // themselves. The messenger object made further down covers the calls in between. With
    // synchronisation checks the chain reads ci, mi, vf.
    if (inst->validation)
        ci.pNext = &mi;
    r = vkCreateInstance(&ci, nullptr, &inst->handle);
    if (r != VK_SUCCESS) {
        report_unavailable("vkCreateInstance failed", r);
        delete inst;
        return nullptr;
    }
    if (inst->validation) {
        // Extension functions have to be looked up through the instance. If the lookup gives null,
        // messenger stays unset and instance::release skips its destruction.
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(inst->handle, "vkCreateDebugUtilsMessengerEXT"));
        mi.pNext = nullptr;   // the validation features belong to the instance alone
        if (create)
            create(inst->handle, &mi, nullptr, &inst->messenger);
    }
    return inst;
}

// Decides whether an adapter can be offered at all. create_device_on later switches on dynamic
// rendering, synchronization2 and timeline semaphores without asking again, so a feature made
// mandatory there has to be tested here too.
bool physical_usable(VkPhysicalDevice p, const VkPhysicalDeviceProperties& props)
{
    // Must come before the feature query, since the 1.2 and 1.3 feature structures are defined
    // only for devices of those versions.
    if (props.apiVersion < VK_API_VERSION_1_3)
        return false;
    VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    f12.pNext = &f13;
    VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    f2.pNext = &f12;
    vkGetPhysicalDeviceFeatures2(p, &f2);
    if (!f13.dynamicRendering || !f13.synchronization2 || !f12.timelineSemaphore)
        return false;
    uint32_t n = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(p, &n, nullptr);
    std::vector<VkQueueFamilyProperties> fam(n);
    vkGetPhysicalDeviceQueueFamilyProperties(p, &n, fam.data());
    // One graphics family is enough. create_device_on looks for the same bit and takes the first
    // family that has it.
    for (auto& f : fam)
        if (f.queueFlags & VK_QUEUE_GRAPHICS_BIT)
            return true;
    return false;
}

// Collects everything the factory and its adapters need to know about one device, including
// unusable ones, which the factory filters out afterwards. index is the position in the driver's
// full list, not among the usable adapters.
physical describe(VkPhysicalDevice p, uint32_t index)
{
    physical ph;
    ph.handle = p;
    vkGetPhysicalDeviceProperties(p, &ph.props);
    VkPhysicalDeviceIDProperties id{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES};
    VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    p2.pNext = &id;
    vkGetPhysicalDeviceProperties2(p, &p2);
    gpu_adapter_desc& d = ph.desc;
    // Bounded to leave room for the terminator, so a longer device name is cut rather than
    // overrunning the description.
    size_t name_len = strnlen(ph.props.deviceName, sizeof d.description - 1);
    memcpy(d.description, ph.props.deviceName, name_len);
    d.description[name_len] = 0;
    d.vendor_id = ph.props.vendorID;
    d.device_id = ph.props.deviceID;
    // The eight LUID bytes split into two halves, bytes 0 to 3 low and 4 to 7 high. A driver
    // without a LUID gets one made from the index, so index 2 yields 0x7C000002. It differs per
    // device in the list, which lets enum_adapter_by_luid tell such adapters apart.
    if (id.deviceLUIDValid) {
        memcpy(&d.adapter_luid.low_part, id.deviceLUID, 4);
        memcpy(&d.adapter_luid.high_part, id.deviceLUID + 4, 4);
    } else {
        d.adapter_luid = {0x7C000000u + index, 0};
    }
    VkPhysicalDeviceMemoryProperties mp;
    vkGetPhysicalDeviceMemoryProperties(p, &mp);
    bool cpu = ph.props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    for (uint32_t i = 0; i < mp.memoryHeapCount; i++) {
        if (mp.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) {
            // A CPU device marks ordinary system memory as device-local, so its heaps count as
            // shared. For other devices device-local heaps count as dedicated, integrated GPUs
            // included.
            if (cpu)
                d.shared_system_memory += mp.memoryHeaps[i].size;
            else
                d.dedicated_video_memory += mp.memoryHeaps[i].size;
        } else {
            d.shared_system_memory += mp.memoryHeaps[i].size;
        }
    }
    if (cpu)
        d.flags |= gpu_adapter_flag_software;
    ph.usable = physical_usable(p, ph.props);
    ph.memory_budget = has_device_extension(p, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
    return ph;
}

// QueryVideoMemoryInfo over the memory-budget extension: the budget and usage
// of the heaps of one segment group (device-local heaps are local).
gpu_result video_memory_info(const physical& ph, gpu_memory_segment_group group, gpu_query_video_memory_info* out)
{
    // Without the extension the driver would leave the chained budget structure unfilled, so the
    // query is refused instead of reporting zeros.
    if (!ph.memory_budget)
        return gpu_dxgi_error_unsupported;
    VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
    VkPhysicalDeviceMemoryProperties2 mp{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2};
    mp.pNext = &budget;
    vkGetPhysicalDeviceMemoryProperties2(ph.handle, &mp);
    for (uint32_t i = 0; i < mp.memoryProperties.memoryHeapCount; i++) {
        // Heap indices are the same in both structures, which is why the flags of heap i select
        // budget entry i. A heap belongs to exactly one of the two groups.
        bool local = mp.memoryProperties.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT;
        if (local != (group == gpu_memory_segment_group_local))
            continue;
        out->budget += budget.heapBudget[i];
        out->current_usage += budget.heapUsage[i];
    }
    // The whole budget is given as reservable, as the extension has no separate figure for it.
    out->available_for_reservation = out->budget;
    return gpu_ok;
}

// Lower ranks are listed first. Under minimum power an integrated GPU gets 0 and a discrete one 1;
// under the other preferences they swap. Virtual, unknown and CPU devices follow as 2, 3 and 4
// regardless. A new rank above 4 would also need the loop in enum_adapter_by_gpu_preference
// extended, or its devices would vanish from the list.
int preference_rank(const physical& p, gpu_gpu_preference pref)
{
    switch (p.props.deviceType) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return pref == gpu_gpu_preference_minimum_power ? 1 : 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return pref == gpu_gpu_preference_minimum_power ? 0 : 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return 4;
    default:
        return 3;
    }
}

gpu_result create_device_on(instance* inst, const physical& ph, gpu_device** out);

// One adapter handed to the caller. It owns a copy of the device description and a reference on
// the instance, so it stays valid after the factory that made it is released.
struct adapter_impl final : ref_object<gpu_adapter> {
    instance* inst = nullptr;
    physical ph;
    ~adapter_impl() override { inst->release(); }
    gpu_result get_desc(gpu_adapter_desc* out) override
    {
        if (!out)
            return gpu_e_invalidarg;
        *out = ph.desc;
        return gpu_ok;
    }
    gpu_result create_device(gpu_feature_level level, gpu_device** out) override
    {
        if (!out)
            return gpu_e_invalidarg;
        *out = nullptr;
        // Feature level 11_0 is the one level accepted; higher and lower ones are both refused as
        // invalid arguments.
        if (level != gpu_feature_level_11_0)
            return gpu_e_invalidarg;
        if (!ph.usable)
            return gpu_dxgi_error_unsupported;
        return create_device_on(inst, ph, out);
    }
    gpu_result query_video_memory_info(uint32_t node, gpu_memory_segment_group group,
                                       gpu_query_video_memory_info* out) override
    {
        // Checks node, group and output pointer before the Vulkan query, so video_memory_info can
        // write through out without testing it.
        gpu_result checked = gpu_check_video_memory_query(node, group, out);
        if (gpu_failed(checked))
            return checked;
        return video_memory_info(ph, group, out);
    }
};

// Owns one reference on the instance and a list of usable adapters fixed at creation. Devices that
// appear later need a new factory. The enumeration methods all end in hand_out, so each call gives
// a new adapter object even for the same device.
struct factory_impl final : ref_object<gpu_factory> {
    instance* inst = nullptr;
    std::vector<physical> adapters;   // usable ones, in the driver's order
    ~factory_impl() override { inst->release(); }

    // The instance reference is taken only after the allocation succeeded, and it is dropped by
    // the adapter's destructor. The caller receives the new object's own reference.
    gpu_result hand_out(const physical& p, gpu_adapter** out)
    {
        auto* a = new (std::nothrow) adapter_impl;
        if (!a)
            return gpu_e_outofmemory;
        inst->add_ref();
        a->inst = inst;
        a->ph = p;
        *out = a;
        return gpu_ok;
    }
    gpu_result enum_adapters(uint32_t index, gpu_adapter** out) override
    {
        if (!out)
            return gpu_e_invalidarg;
        *out = nullptr;
        if (index >= adapters.size())
            return gpu_dxgi_error_not_found;
        return hand_out(adapters[index], out);
    }
    gpu_result enum_adapter_by_gpu_preference(uint32_t index, gpu_gpu_preference pref, gpu_adapter** out) override
    {
        if (!out)
            return gpu_e_invalidarg;
        *out = nullptr;
        // Rebuilt on each call by walking the adapters once per rank. Devices of equal rank keep
        // the driver's order. With an integrated, a discrete and a CPU device in that order,
        // minimum power gives integrated, discrete, CPU, while the other preferences give
        // discrete, integrated, CPU.
        std::vector<const physical*> order;
        for (int rank = 0; rank <= 4; rank++)
            for (auto& p : adapters)
                if (preference_rank(p, pref) == rank)
                    order.push_back(&p);
        if (index >= order.size())
            return gpu_dxgi_error_not_found;
        return hand_out(*order[index], out);
    }
    gpu_result enum_adapter_by_luid(gpu_luid luid, gpu_adapter** out) override
    {
        if (!out)
            return gpu_e_invalidarg;
        *out = nullptr;
        // Both halves must match. An unknown LUID is an invalid argument here, unlike the
        // not-found result of the index-based calls, which callers use to end their loop.
        for (auto& p : adapters)
            if (p.desc.adapter_luid.low_part == luid.low_part && p.desc.adapter_luid.high_part == luid.high_part)
                return hand_out(p, out);
        return gpu_e_invalidarg;
    }
    gpu_result enum_warp_adapter(gpu_adapter** out) override
    {
        if (!out)
            return gpu_e_invalidarg;
        *out = nullptr;
        // Picks the first adapter that describe flagged as software, that is, a Vulkan device of
        // CPU type. A machine without one gets not-found.
        for (auto& p : adapters)
            if (p.desc.flags & gpu_adapter_flag_software)
                return hand_out(p, out);
        return gpu_dxgi_error_not_found;
    }
    gpu_result check_allow_tearing(bool* allowed) override
    {
        if (!allowed)
            return gpu_e_invalidarg;
        // Immediate presentation is asked for per present; the X11 path offers it.
        *allowed = inst->xlib_surface;
        return gpu_ok;
    }
    gpu_result create_swap_chain_for_window(gpu_command_queue* queue, gpu_window* window,
                                            const gpu_swap_chain_desc& desc, gpu_swap_chain** out) override
    {
        if (!out)
            return gpu_e_invalidarg;
        *out = nullptr;
        // The cast rejects null as well as a queue that is not this executor's own, before its
        // device is used.
        auto* q = dynamic_cast<command_queue_impl*>(queue);
        if (!q || !window)
            return gpu_e_invalidarg;
        return make_swap_chain(q->device, window, desc, out);
    }
};

// A view of the instance's message list, not a list of its own. Devices made from the same
// instance share the messages, and clearing through one queue clears them for the others. It keeps
// its device alive, and through it the instance that holds the list and its lock.
struct info_queue_impl final : ref_object<gpu_info_queue> {
    device_impl* device = nullptr;
    ~info_queue_impl() override { device->release(); }
    uint64_t get_num_stored_messages() override
    {
        std::lock_guard<std::mutex> g(device->inst->msg_lock);
        return device->inst->messages.size();
    }
    // Meant to be called twice: with a null message to learn the size, then with a buffer of at
    // least that size. The lock is released in between, so a clear from another thread can make
    // the index invalid for the second call.
    gpu_result get_message(uint64_t index, gpu_message* message, size_t* byte_length) override
    {
        if (!byte_length)
            return gpu_e_invalidarg;
        std::lock_guard<std::mutex> g(device->inst->msg_lock);
        auto& list = device->inst->messages;
        if (index >= list.size())
            return gpu_e_invalidarg;
        const stored_message& m = list[index];
        // The structure and its text share one buffer, with one byte added for the terminator: a
        // five-letter text needs sizeof(gpu_message) + 6.
        size_t need = sizeof(gpu_message) + m.text.size() + 1;
        if (!message) {
            *byte_length = need;
            return gpu_ok;
        }
        if (*byte_length < need)
            return gpu_e_invalidarg;
        // The text goes directly behind the structure and description points at it, so the pointer
        // lasts as long as the caller's buffer and stays valid after the list is cleared. Copying
        // the structure elsewhere does not move the text.
        char* text = reinterpret_cast<char*>(message + 1);
        memcpy(text, m.text.c_str(), m.text.size() + 1);
        message->category = 0;
        message->severity = m.severity;
        message->id = m.id;
        message->description = text;
        message->description_byte_length = m.text.size() + 1;
        return gpu_ok;
    }
    void clear_stored_messages() override
    {
        std::lock_guard<std::mutex> g(device->inst->msg_lock);
        device->inst->messages.clear();
    }
};

// Makes the logical device in three steps: query what the hardware has, request the part of it
// that is used, then fill device_impl and start its fence thread. The have/f12/f13 chain holds the
// answers and the want/w12/w13 chain the requests. They stay separate because passing the answers
// straight on would enable every supported feature.
gpu_result create_device_on(instance* inst, const physical& ph, gpu_device** out)
{
    VkPhysicalDevice p = ph.handle;
    uint32_t n = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(p, &n, nullptr);
    std::vector<VkQueueFamilyProperties> fam(n);
    vkGetPhysicalDeviceQueueFamilyProperties(p, &n, fam.data());
    uint32_t family = ~0u;
    for (uint32_t i = 0; i < n; i++)
        if (fam[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
            family = i;
            break;
        }
    if (family == ~0u)
        return gpu_dxgi_error_unsupported;

    VkPhysicalDeviceCustomBorderColorFeaturesEXT cbc{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT};
    VkPhysicalDeviceRobustness2FeaturesEXT rob{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
    VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceFeatures2 have{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    bool has_rob = has_device_extension(p, VK_EXT_ROBUSTNESS_2_EXTENSION_NAME);
    bool has_cbc = has_device_extension(p, VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME);
    bool has_sc = has_device_extension(p, VK_KHR_SWAPCHAIN_EXTENSION_NAME) && inst->xlib_surface;
    f12.pNext = &f13;
    have.pNext = &f12;
    // tail points at the pNext slot where the next structure is to be linked, so optional
    // structures can be appended in any combination. Structures of extensions the device lacks
    // stay out of the chain and keep their zeroed fields.
    void** tail = &f13.pNext;
    if (has_rob) {
        *tail = &rob;
        tail = &rob.pNext;
    }
    if (has_cbc) {
        *tail = &cbc;
        tail = &cbc.pNext;
    }
    vkGetPhysicalDeviceFeatures2(p, &have);

    VkPhysicalDeviceFeatures2 want{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    VkPhysicalDeviceVulkan12Features w12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceVulkan13Features w13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    VkPhysicalDeviceRobustness2FeaturesEXT wrob{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
    VkPhysicalDeviceCustomBorderColorFeaturesEXT wcbc{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT};
    want.pNext = &w12;
    w12.pNext = &w13;
    // Set without looking at the answers, because adapter_impl::create_device has already refused
    // devices that fail physical_usable. The optional features around it are copied from the
    // answers, since requesting an unsupported one makes vkCreateDevice fail.
    w12.timelineSemaphore = VK_TRUE;
    w12.samplerMirrorClampToEdge = f12.samplerMirrorClampToEdge;
    w13.dynamicRendering = VK_TRUE;
    w13.synchronization2 = VK_TRUE;
    want.features.depthClamp = have.features.depthClamp;
    want.features.samplerAnisotropy = have.features.samplerAnisotropy;
    want.features.textureCompressionBC = have.features.textureCompressionBC;
    want.features.independentBlend = have.features.independentBlend;
    want.features.fillModeNonSolid = have.features.fillModeNonSolid;
    std::vector<const char*> exts;
    tail = &w13.pNext;
    // Having the extension is not enough, its feature bit must be set too. If either is missing,
    // wrob stays zero, and the null_descriptor flag derived from it below leads to the dummy image
    // instead.
    if (has_rob && rob.nullDescriptor) {
        wrob.nullDescriptor = VK_TRUE;
        *tail = &wrob;
        tail = &wrob.pNext;
        exts.push_back(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME);
    }
    if (has_cbc && cbc.customBorderColors) {
        wcbc.customBorderColors = VK_TRUE;
        wcbc.customBorderColorWithoutFormat = cbc.customBorderColorWithoutFormat;
        *tail = &wcbc;
        tail = &wcbc.pNext;
        exts.push_back(VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME);
    }
    if (has_sc)
        exts.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);

    float prio = 1.0f;
    VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qi.queueFamilyIndex = family;
    qi.queueCount = 1;
    qi.pQueuePriorities = &prio;
    VkDeviceCreateInfo ci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    ci.pNext = &want;
    ci.queueCreateInfoCount = 1;
    ci.pQueueCreateInfos = &qi;
    ci.enabledExtensionCount = uint32_t(exts.size());
    ci.ppEnabledExtensionNames = exts.data();
    VkDevice dev = VK_NULL_HANDLE;
    VkResult r = vkCreateDevice(p, &ci, nullptr, &dev);
    // Nothing has to be undone at this point: no device_impl exists and no instance reference has
    // been taken.
    if (r != VK_SUCCESS)
        return r == VK_ERROR_OUT_OF_HOST_MEMORY ? gpu_e_outofmemory : gpu_dxgi_error_unsupported;

    // From here on device_impl owns the VkDevice and an instance reference, and its destructor
    // gives both back.
    auto* d = new device_impl;
    inst->add_ref();
    d->inst = inst;
    d->phys = ph;
    d->dev = dev;
    d->queue_family = family;
    vkGetDeviceQueue(dev, family, 0, &d->queue);
    vkGetPhysicalDeviceMemoryProperties(p, &d->mem_props);
    // The flags come from the requested structures, not from the hardware's answers, so they say
    // what is enabled on this device. Code that tests them must not rely on a feature that was
    // merely available.
    d->feat.null_descriptor = wrob.nullDescriptor;
    // Needs both bits. A device that has custom border colours but wants a format for each one
    // counts as not having them.
    d->feat.custom_border_color = wcbc.customBorderColors && wcbc.customBorderColorWithoutFormat;
    d->feat.mirror_clamp_to_edge = w12.samplerMirrorClampToEdge;
    d->feat.anisotropy = want.features.samplerAnisotropy;
    d->feat.depth_clamp = want.features.depthClamp;
    d->feat.swapchain = has_sc;
    d->feat.max_anisotropy = ph.props.limits.maxSamplerAnisotropy;
    d->feat.max_lod_bias = ph.props.limits.maxSamplerLodBias;
    // The driver's limit capped at 65536 bytes: a limit of 16384 stays 16384, while one of
    // 134217728 becomes 65536.
    d->feat.max_ubo_range =
        ph.props.limits.maxUniformBufferRange < 65536 ? ph.props.limits.maxUniformBufferRange : 65536;
    d->feat.ubo_alignment = ph.props.limits.minUniformBufferOffsetAlignment;
    VkFormatProperties fp;
    vkGetPhysicalDeviceFormatProperties(p, VK_FORMAT_D24_UNORM_S8_UINT, &fp);
    // Vulkan guarantees depth-stencil attachment support for at least one of these two formats, so
    // the fallback needs no test of its own.
    d->feat.depth_format = (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)
                               ? VK_FORMAT_D24_UNORM_S8_UINT
                               : VK_FORMAT_D32_SFLOAT_S8_UINT;
    // The trailing parentheses zero the table, so an unused slot reads as null and resolve_address
    // can reject it.
    d->buffers = new std::atomic<resource*>[device_impl::k_max_buffers]();

    VkSemaphoreTypeCreateInfo ti{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    // The initial value is left at zero. Each successful submit then signals the next serial on
    // this one semaphore, and fences, retired objects and the waiter thread all measure progress
    // by it.
    ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    si.pNext = &ti;
    if (vkCreateSemaphore(dev, &si, nullptr, &d->timeline) != VK_SUCCESS) {
        d->release();
        return gpu_e_outofmemory;
    }
    if (!d->feat.null_descriptor) {
        // A 1x1 black image with six layers stands in for null views.
        VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        // The cube flag and six layers let one image serve both views below: the 2D view covers
        // layer 0 and the cube view all six.
        ii.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
        ii.imageType = VK_IMAGE_TYPE_2D;
        ii.format = VK_FORMAT_R8G8B8A8_UNORM;
        ii.extent = {1, 1, 1};
        ii.mipLevels = 1;
        ii.arrayLayers = 6;
        ii.samples = VK_SAMPLE_COUNT_1_BIT;
        ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        vkCreateImage(dev, &ii, nullptr, &d->dummy_image);
        VkMemoryRequirements req;
        vkGetImageMemoryRequirements(dev, d->dummy_image, &req);
        VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        ai.allocationSize = req.size;
        ai.memoryTypeIndex = uint32_t(d->memory_type(req.memoryTypeBits, 0));
        vkAllocateMemory(dev, &ai, nullptr, &d->dummy_memory);
        vkBindImageMemory(dev, d->dummy_image, d->dummy_memory, 0);
        VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        vi.image = d->dummy_image;
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = VK_FORMAT_R8G8B8A8_UNORM;
        vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCreateImageView(dev, &vi, nullptr, &d->dummy_2d);
        vi.viewType = VK_IMAGE_VIEW_TYPE_CUBE;
        vi.subresourceRange.layerCount = 6;
        vkCreateImageView(dev, &vi, nullptr, &d->dummy_cube);
    }
    host_thread_options to;
    to.name = "gpu-fence";
    to.stack_size = 256 * 1024;
    // Started last, because the thread uses the VkDevice and the timeline semaphore as soon as a
    // wait is registered.
    d->waiter = host_thread_create(&device_impl::waiter_main, d, to);
    *out = d;
    return gpu_ok;
}

}  // namespace

// Runs the teardown on the last reference. The factory, each adapter and each device hold one, so
// the VkInstance outlives whatever was made from it. The messenger is a child of the instance and
// must go first.
void instance::release()
{
    if (--refs)
        return;
    if (messenger) {
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(handle, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy)
            destroy(handle, messenger, nullptr);
    }
    vkDestroyInstance(handle, nullptr);
    delete this;
}

// Called from the Vulkan debug callback and from device_impl::message, possibly on several
// threads, hence the lock.
void instance_message(instance* inst, gpu_message_severity sev, int32_t id, const char* text)
{
    std::lock_guard<std::mutex> g(inst->msg_lock);
    // Compares by number, so severities at or below the error value are counted. The count keeps
    // rising once the list is full.
    if (sev <= gpu_message_severity_error)
        inst->errors_seen++;
    // A full list drops new messages and keeps the oldest ones. Clearing it through an info queue
    // makes room again.
    if (inst->messages.size() < k_max_messages)
        inst->messages.push_back({sev, id, text});
}

// ---- Device ------------------------------------------------------------------------------------

device_impl::~device_impl()
{
    // The GPU must have finished before anything it may still read is destroyed. The rest follows
    // dependency order: waiter thread, retired objects, samplers and images, timeline, VkDevice,
    // and the instance reference last.
    if (dev)
        vkDeviceWaitIdle(dev);
    if (waiter) {
        {
            // Setting the flag under the lock keeps it from landing between the waiter's check and
            // its sleep, where the notification would be lost. The thread has to be joined before
            // the timeline it waits on is destroyed.
            std::lock_guard<std::mutex> g(wait_lock);
            waiter_stop = true;
        }
        wait_cv.notify_all();
        host_thread_join(waiter, -1);
        host_thread_close(waiter);
    }
    for (auto& w : waits)
        w.fence->release();
    collect();
    // Takes what collect left behind. After a device loss the timeline may never reach the
    // remaining serials, yet these objects still have to go before the VkDevice.
    for (auto& r : retire_list)
        r.destroy();
    retire_list.clear();
    for (auto& s : samplers)
        vkDestroySampler(dev, s.second, nullptr);
    if (dummy_2d)
        vkDestroyImageView(dev, dummy_2d, nullptr);
    if (dummy_cube)
        vkDestroyImageView(dev, dummy_cube, nullptr);
    if (dummy_image)
        vkDestroyImage(dev, dummy_image, nullptr);
    if (dummy_memory)
        vkFreeMemory(dev, dummy_memory, nullptr);
    if (timeline)
        vkDestroySemaphore(dev, timeline, nullptr);
    if (dev)
        vkDestroyDevice(dev, nullptr);
    delete[] buffers;
    inst->release();
}

// Moves completed forward to the semaphore's counter and returns it. If the query fails, the last
// known value is returned, so callers never see progress that did not happen.
uint64_t device_impl::poll_completed()
{
    uint64_t v = 0;
    if (vkGetSemaphoreCounterValue(dev, timeline, &v) == VK_SUCCESS) {
        uint64_t c = completed.load();
        // Lets completed only grow when threads race. If one read 7 and another has already stored
        // 9, the exchange fails, reloads c as 9, and the loop ends because 7 is not above 9.
        while (v > c && !completed.compare_exchange_weak(c, v)) {
        }
    }
    return completed.load();
}

// Puts off a destruction until the work submitted so far has finished. With submitted at 12 the
// function runs in the first collect that sees serial 12 completed. Work submitted afterwards is
// not covered, so the object must no longer be used by then.
void device_impl::retire(std::function<void()> fn)
{
    std::lock_guard<std::mutex> g(retire_lock);
    retire_list.push_back({submitted.load(), std::move(fn)});
}

// Splits the list in one pass: finished entries move to now, the others slide forward in their old
// order.
void device_impl::collect()
{
    uint64_t done = poll_completed();
    std::vector<retired> now;
    {
        std::lock_guard<std::mutex> g(retire_lock);
        size_t keep = 0;
        for (auto& r : retire_list) {
            if (r.serial <= done)
                now.push_back(std::move(r));
            else
                retire_list[keep++] = std::move(r);
        }
        retire_list.resize(keep);
    }
    // Run outside retire_lock, since a destroy function may itself call retire and would deadlock
    // on the held mutex.
    for (auto& r : now)
        r.destroy();
}

// The thread behind set_event_on_completion. It sleeps while no waits exist; otherwise it waits
// for the next serial, refreshes the fences and sets the events whose value was reached. wait_lock
// is held except during the Vulkan wait, so other threads can register waits meanwhile.
void device_impl::waiter_main(void* arg)
{
    auto* d = static_cast<device_impl*>(arg);
    std::unique_lock<std::mutex> g(d->wait_lock);
    for (;;) {
        if (d->waiter_stop)
            return;
        if (d->waits.empty()) {
            d->wait_cv.wait(g);
            continue;
        }
        // Aims at the next serial, not the newest one, so each finished submission can release its
        // waiters. With completed at 4 and submitted at 7 it waits for 5. With both at 7 nothing
        // can signal, and the semaphore wait is skipped.
        uint64_t target = d->completed.load() + 1;
        bool anything_pending = d->submitted.load() >= target;
        g.unlock();
        if (anything_pending) {
            VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
            wi.semaphoreCount = 1;
            wi.pSemaphores = &d->timeline;
            wi.pValues = &target;
            // The timeout is in nanoseconds, 50 ms here. It bounds how long a stop request or a
            // newly registered wait goes unnoticed while the GPU is busy.
            VkResult r = vkWaitSemaphores(d->dev, &wi, 50 * 1000 * 1000ull);
            if (r == VK_ERROR_DEVICE_LOST)
                d->lost(r);
        }
        d->poll_completed();
        g.lock();
        size_t keep = 0;
        for (auto& w : d->waits) {
            // Takes the fence's own lock while wait_lock is held. Other code must therefore not
            // take wait_lock while holding a fence lock; signal and set_event_on_completion let go
            // of one before using the other.
            w.fence->update();
            if (w.fence->value.load() >= w.value) {
                host_event_set(w.event);
                w.fence->release();
            } else {
                d->waits[keep++] = w;
            }
        }
        d->waits.resize(keep);
        // Waits remain but no work is in flight, for example when the fence has not been signalled
        // on a queue yet. Sleeping until a notification, or at most 5 ms, keeps the loop from
        // spinning.
        if (!anything_pending && !d->waits.empty())
            d->wait_cv.wait_for(g, std::chrono::milliseconds(5));
    }
}

// Returns the lowest memory type that the resource allows and that has all wanted flags. The first
// pass skips types with an avoided flag, the second accepts them. If type 0 is device-local and
// host-visible and type 1 only host-visible, wanting host-visible and avoiding device-local gives
// 1, or 0 when type_bits allows just type 0. Callers get -1 if nothing fits.
int32_t device_impl::memory_type(uint32_t type_bits, VkMemoryPropertyFlags want, VkMemoryPropertyFlags avoid)
{
    for (int pass = 0; pass < 2; pass++)
        for (uint32_t i = 0; i < mem_props.memoryTypeCount; i++) {
            VkMemoryPropertyFlags f = mem_props.memoryTypes[i].propertyFlags;
            if (!(type_bits & (1u << i)) || (f & want) != want)
                continue;
            if (pass == 0 && (f & avoid))
                continue;
            return int32_t(i);
        }
    return -1;
}

// Splits a virtual address into a buffer slot above bit 40 and a byte offset below it:
// 0x30000000010 is slot 3, offset 16. Slot 0 is never valid, so a null address fails. The outputs
// are written on success only.
bool device_impl::resolve_address(gpu_gpu_virtual_address va, resource** res, uint64_t* offset)
{
    uint64_t id = va >> 40;
    if (id == 0 || id >= k_max_buffers)
        return false;
    resource* r = buffers[id].load(std::memory_order_acquire);
    if (!r)
        return false;
    uint64_t off = va & ((1ull << 40) - 1);
    // The offset must lie inside the buffer, so an address just past its end is rejected too.
    if (off >= r->desc.width)
        return false;
    *res = r;
    *offset = off;
    return true;
}

// Records the first failure only, because the exchange succeeds just while removed is still
// gpu_ok. Later errors cannot replace the original cause.
void device_impl::lost(VkResult r)
{
    gpu_result expect = gpu_ok;
    removed.compare_exchange_strong(expect, r == VK_ERROR_DEVICE_LOST ? gpu_dxgi_error_device_removed
                                                                      : gpu_dxgi_error_device_hung);
}

// Sends command buffers to the device's queue and adds a timeline signal with the next serial.
// That serial is what retire, fences and the waiter later compare with.
bool device_impl::submit(const VkCommandBuffer* cbs, uint32_t n, const VkSemaphoreSubmitInfo* waits_in,
                         uint32_t num_waits, const VkSemaphoreSubmitInfo* signals_in, uint32_t num_signals)
{
    // Covers choosing the serial as well as the submission. Vulkan wants access to a queue
    // serialised, and timeline values must rise in submission order, which two threads choosing
    // serials freely would break.
    std::lock_guard<std::mutex> g(queue_lock);
    uint64_t serial = submitted.load() + 1;
    std::vector<VkCommandBufferSubmitInfo> cbi(n);
    for (uint32_t i = 0; i < n; i++)
        cbi[i] = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, cbs[i], 0};
    // Copied because the timeline signal has to sit in one array with the caller's signals.
    std::vector<VkSemaphoreSubmitInfo> sig(signals_in, signals_in + num_signals);
    VkSemaphoreSubmitInfo t{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    t.semaphore = timeline;
    t.value = serial;
    t.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    sig.push_back(t);
    VkSubmitInfo2 si{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    si.waitSemaphoreInfoCount = num_waits;
    si.pWaitSemaphoreInfos = waits_in;
    si.commandBufferInfoCount = n;
    si.pCommandBufferInfos = cbi.data();
    si.signalSemaphoreInfoCount = uint32_t(sig.size());
    si.pSignalSemaphoreInfos = sig.data();
    VkResult r = vkQueueSubmit2(queue, 1, &si, VK_NULL_HANDLE);
    if (r != VK_SUCCESS) {
        lost(r);
        return false;
    }
    // Advanced only after success. A failed submit at 4 leaves submitted at 4, and nobody waits
    // for a serial 5 that will never be signalled.
    submitted.store(serial);
    return true;
}

// Adds the executor's own message to the instance's list under id 0. Text beyond 511 characters is
// cut, and nothing is written to the log here.
void device_impl::message(gpu_message_severity sev, const char* fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    instance_message(inst, sev, 0, text);
}

gpu_result device_impl::query_info_queue(gpu_info_queue** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    // Without the validation layer there is no info queue; callers must expect this result on
    // ordinary runs.
    if (!inst->validation)
        return gpu_e_nointerface;
    auto* q = new (std::nothrow) info_queue_impl;
    if (!q)
        return gpu_e_outofmemory;
    add_ref();
    q->device = this;
    *out = q;
    return gpu_ok;
}

// Makes a light object that refers to the device. No further VkQueue is created, as the device
// requested exactly one. Types other than direct are refused.
gpu_result device_impl::create_command_queue(const gpu_command_queue_desc& desc, gpu_command_queue** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    if (desc.type != gpu_command_list_type_direct)
        return gpu_e_invalidarg;
    auto* q = new (std::nothrow) command_queue_impl;
    if (!q)
        return gpu_e_outofmemory;
    add_ref();
    q->device = this;
    *out = q;
    return gpu_ok;
}

// A fence has no Vulkan object of its own. It is a number plus a list of pending signals tied to
// serials of the device's timeline.
gpu_result device_impl::create_fence(uint64_t initial_value, uint32_t, gpu_fence** out)
{
    if (!out)
        return gpu_e_invalidarg;
    auto* f = new (std::nothrow) fence_impl;
    if (!f)
        return gpu_e_outofmemory;
    add_ref();
    f->device = this;
    f->value.store(initial_value);
    *out = f;
    return gpu_ok;
}

// ---- Queue and fences ----------------------------------------------------------------------------

command_queue_impl::~command_queue_impl()
{
    device->release();
}

gpu_result command_queue_impl::signal(gpu_fence* fence, uint64_t value)
{
    auto* f = dynamic_cast<fence_impl*>(fence);
    if (!f)
        return gpu_e_invalidarg;
    {
        std::lock_guard<std::mutex> g(f->lock);
        // Ties the value to the work submitted so far. With submitted at 7, signalling 100 stores
        // the pair 7 and 100, and the fence reads 100 once the timeline reaches 7. No GPU
        // submission is made for it.
        f->signals.push_back({device->submitted.load(), value});
    }
    // If that work is already done, the value takes effect at once instead of at the next poll.
    // The waiter is then woken to check its list, and collect uses the occasion to free retired
    // objects.
    f->update();
    device->wait_cv.notify_all();
    device->collect();
    return device->removed.load() == gpu_ok ? gpu_ok : device->removed.load();
}

fence_impl::~fence_impl()
{
    device->release();
}

// Applies the signals whose serial has completed, in the order they were queued. Serials in the
// list never decrease, so the scan stops at the first unfinished one. With pairs 3/10, 4/11 and
// 6/12 and serial 4 done, the value becomes 11 and one pair remains.
void fence_impl::update()
{
    uint64_t done = device->poll_completed();
    std::lock_guard<std::mutex> g(lock);
    size_t i = 0;
    // The last applied signal wins even if its value is lower than the one before.
    for (; i < signals.size() && signals[i].serial <= done; i++)
        value.store(signals[i].value);
    if (i)
        signals.erase(signals.begin(), signals.begin() + long(i));
}

// Polls the timeline itself, so a caller looping on this value makes progress without the waiter
// thread.
uint64_t fence_impl::get_completed_value()
{
    update();
    return value.load();
}

gpu_result fence_impl::set_event_on_completion(uint64_t v, host_event* event)
{
    if (!event)
        return gpu_e_invalidarg;
    update();
    // A value already reached sets the event right here and registers nothing.
    if (value.load() >= v) {
        host_event_set(event);
        return gpu_ok;
    }
    // The reference belongs to the list entry and is dropped by the waiter after it sets the
    // event. It must be taken before the push, because the waiter may handle the entry
    // immediately. The event has to stay valid until then.
    add_ref();
    {
        std::lock_guard<std::mutex> g(device->wait_lock);
        // If the fence completed since the check above, the event is still set, because the waiter
        // refreshes the fence before it tests each entry.
        device->waits.push_back({this, v, event});
    }
    device->wait_cv.notify_all();
    return gpu_ok;
}

}  // namespace gpu_vk

bool gpu_vk_validation_layer_available()
{
    return gpu_vk::has_layer("VK_LAYER_KHRONOS_validation");
}

// The entry point: makes the instance, describes each device and keeps the usable ones. A factory
// without adapters is never returned; that case is reported and gives unsupported, so callers can
// treat success as having at least one adapter.
gpu_result gpu_vk_create_factory(gpu_factory** out)
{
    using namespace gpu_vk;
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    instance* inst = create_instance();
    if (!inst)
        return gpu_dxgi_error_unsupported;
    uint32_t n = 0;
    vkEnumeratePhysicalDevices(inst->handle, &n, nullptr);
    std::vector<VkPhysicalDevice> list(n);
    if (n)
        vkEnumeratePhysicalDevices(inst->handle, &n, list.data());
    auto* f = new (std::nothrow) factory_impl;
    if (!f) {
        inst->release();
        return gpu_e_outofmemory;
    }
    // Hands over the reference from create_instance without adding one. From here the factory's
    // destructor releases the instance, which is why the empty case below releases only the
    // factory.
    f->inst = inst;
    for (uint32_t i = 0; i < n; i++) {
        // The index counts unusable devices too. If device 0 is dropped, device 1 becomes adapter
        // 0 but keeps a substitute LUID built from 1.
        physical p = describe(list[i], i);
        if (p.usable)
            f->adapters.push_back(p);
    }
    if (f->adapters.empty()) {
        report_unavailable(n ? "no device offers Vulkan 1.3 with dynamic rendering" : "no Vulkan device", int(n));
        f->release();
        return gpu_dxgi_error_unsupported;
    }
    *out = f;
    return gpu_ok;
}

HOST_STATE_NONE(gpu_vk_device, "a missing driver is reported once per process");
