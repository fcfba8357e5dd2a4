// The on-screen keyboard: its flags, the texts it keeps and the one it hands
// back, under one lock (title threads call it from anywhere).
#include "runtime/sysutil/cell_osk_dialog.h"

#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/sysutil/sysutil_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// loaded is never true without initialized: LoadAsync refuses to run before Init, and Init and End
// both clear it. The texts do not follow the flags. UnloadAsync, Abort and End leave result as it
// is, so GetInputText can still answer after an unload, and a default response outlives a whole
// Init and End pair.
struct osk_state {
    std::mutex lock;
    bool initialized = false;
    bool loaded = false;
    char default_response[kOskTextCap + 1] = {};
    // Holds result_length characters and then a zero. write_result_locked copies that zero along
    // with the text, so whoever changes the length must also keep result[result_length] at 0.
    uint16_t result[kOskTextCap + 1] = {};
    uint32_t result_length = 0;
    uint32_t limit = 0;   // the input field's length limit at the last load; 0: none
};
osk_state s_osk;

void osk_reset()
{
    std::lock_guard hold(s_osk.lock);
    s_osk.initialized = s_osk.loaded = false;
    // Clearing the first element is enough: a zero there ends the default response, and LoadAsync
    // wipes the whole of result before it fills it.
    s_osk.default_response[0] = '\0';
    s_osk.result[0] = 0;
    s_osk.result_length = s_osk.limit = 0;
}

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

// A UTF-16 big-endian text at guest `ea`, at most kOskTextCap characters, cut at
// its zero or where guest memory ends; the length.
uint32_t read_utf16(uint32_t ea, uint16_t (&out)[kOskTextCap + 1])
{
    uint32_t n = 0;
    for (; n < kOskTextCap; ++n) {
        // The address is computed in 64 bits so that a text at the top of guest memory ends there
        // instead of wrapping to address 0. With ea 0xFFFFFFFE the first character still fits, the
        // second fails the test, and the length is at most 1.
        const uint64_t at = static_cast<uint64_t>(ea) + 2 * n;
        const uint8_t* p = at + 2 <= 0x100000000ull ? vm_span(static_cast<uint32_t>(at), 2) : nullptr;
        if (!p)
            break;
        const uint16_t c = vm_be16_at(p);
        if (c == 0)
            break;
        out[n] = c;
    }
    out[n] = 0;
    return n;
}

// The text as the log shows it: at most 255 characters, anything above 127 a '?'.
void ascii_view(const uint16_t* text, uint32_t length, char (&out)[256])
{
    const uint32_t n = std::min<uint32_t>(length, 255);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = text[i] > 127 ? '?' : static_cast<char>(text[i]);
    out[n] = '\0';
}

// The result record: +0 result, +4 count, +8 the title's buffer. The text and its
// zero go to the buffer when it and the count are both non-zero.
void write_result_locked(uint32_t record, int32_t result)
{
    vm_rt_checked32(record, static_cast<uint32_t>(result));
    // The count is written even when no text follows, so the title can tell an empty answer from
    // its record alone.
    vm_rt_checked32(record + 4, s_osk.result_length);
    const uint32_t buffer = vm_checked_load32(record + 8);
    if (buffer == 0 || s_osk.result_length == 0)
        return;
    uint8_t bytes[2 * (kOskTextCap + 1)];
    // The loop runs up to and including result_length to take the closing zero. 'A' (0x0041)
    // becomes the bytes 00 41, and a text of 5 characters sends 12 bytes.
    for (uint32_t i = 0; i <= s_osk.result_length; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(s_osk.result[i] >> 8);
        bytes[2 * i + 1] = static_cast<uint8_t>(s_osk.result[i]);
    }
    vm_rt_checked_store_bytes(buffer, bytes, 2ull * (s_osk.result_length + 1));
}

} // namespace

HOST_STATE_UNIT(cell_osk_dialog, host_floor::firmware, osk_reset);

// Takes the lock itself, so it must not be called with s_osk.lock held: the mutex is not
// recursive.
void osk_set_default_response(const char* text)
{
    std::lock_guard hold(s_osk.lock);
    const size_t n = text ? std::min<size_t>(std::strlen(text), kOskTextCap) : 0;
    // A null text is replaced by "" because memcpy must not be given a null pointer, even for 0
    // bytes.
    std::memcpy(s_osk.default_response, text ? text : "", n);
    s_osk.default_response[n] = '\0';
}

#define NO_ARGS uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ONE_ARG uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t

uint64_t cellOskDialogSetDefaultResponse(ONE_ARG)
{
    // A null address leaves the stored response alone; an empty guest string clears it.
    const uint32_t ea = lo32(r3);
    if (ea == 0)
        return 0;
    char text[kOskTextCap + 1];
    vm_checked_copy_string(ea, text, sizeof text);
    osk_set_default_response(text);
    return 0;
}

uint64_t cellOskDialogInit(NO_ARGS)
{
    host_log(k_log_cell_osk, "Init()\n");
    std::lock_guard hold(s_osk.lock);
    if (s_osk.initialized)
        return answer(CELL_OSKDIALOG_ERROR_ALREADY_INITIALIZED);
    s_osk.initialized = true;
    s_osk.loaded = false;
    return 0;
}

uint64_t cellOskDialogEnd(NO_ARGS)
{
    host_log(k_log_cell_osk, "End()\n");
    std::lock_guard hold(s_osk.lock);
    if (!s_osk.initialized)
        return answer(CELL_OSKDIALOG_ERROR_UNINITIALIZED);
    // Ends a load that is still open too; no UnloadAsync is needed first.
    s_osk.initialized = s_osk.loaded = false;
    return 0;
}

// The field record in r5 holds the prompt address at +0, the initial text address at +4 and the
// length limit at +8. The prompt is only logged. A null record still counts as a load, with no
// initial text and no limit.
uint64_t cellOskDialogLoadAsync(uint64_t, uint64_t, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t field = lo32(r5);
    std::lock_guard hold(s_osk.lock);
    if (!s_osk.initialized)
        return answer(CELL_OSKDIALOG_ERROR_UNINITIALIZED);
    if (s_osk.loaded)
        return answer(CELL_OSKDIALOG_ERROR_ALREADY_LOADED);
    s_osk.loaded = true;

    uint16_t init[kOskTextCap + 1] = {}, prompt[kOskTextCap + 1] = {};
    uint32_t init_len = 0, prompt_len = 0;
    bool has_init = false, has_prompt = false;
    s_osk.limit = 0;
    if (field) {
        const uint32_t prompt_ea = vm_checked_load32(field);
        const uint32_t init_ea = vm_checked_load32(field + 4);
        s_osk.limit = vm_checked_load32(field + 8);
        if (init_ea) {
            init_len = read_utf16(init_ea, init);
            has_init = true;
        }
        if (prompt_ea) {
            prompt_len = read_utf16(prompt_ea, prompt);
            has_prompt = true;
        }
    }
    char shown[256];
    if (has_prompt) {
        ascii_view(prompt, prompt_len, shown);
        host_log(k_log_cell_osk, "LoadAsync - Prompt: \"%s\"\n", shown);
    } else {
        host_log(k_log_cell_osk, "LoadAsync - (no prompt)\n");
    }
    if (has_init) {
        ascii_view(init, init_len, shown);
        host_log(k_log_cell_osk, "Initial text: \"%s\"\n", shown);
    }

    // The widening loop below writes no closing zero, so the array has to be zero beforehand.
    std::memset(s_osk.result, 0, sizeof s_osk.result);
    if (s_osk.default_response[0]) {
        const uint32_t n = static_cast<uint32_t>(std::strlen(s_osk.default_response));
        // Going through uint8_t keeps a byte above 127 from being sign-extended: 0xE9 becomes
        // 0x00E9, not 0xFFE9.
        for (uint32_t i = 0; i < n; ++i)
            s_osk.result[i] = static_cast<uint8_t>(s_osk.default_response[i]);
        s_osk.result_length = n;
        host_log(k_log_cell_osk, "Returning default response: \"%s\"\n", s_osk.default_response);
    } else {
        std::memcpy(s_osk.result, init, sizeof init);
        s_osk.result_length = init_len;
    }
    // The title's buffer is sized by the field's limit: the text never runs past it.
    if (s_osk.limit != 0 && s_osk.result_length > s_osk.limit) {
        // Applies to the default response as well as to the initial text. With a limit of 4,
        // "PLAYER" becomes "PLAY" with its zero at index 4. The index fits, as the limit is below
        // a length of at most 512.
        s_osk.result_length = s_osk.limit;
        s_osk.result[s_osk.limit] = 0;
    }
    return 0;
}

uint64_t cellOskDialogUnloadAsync(ONE_ARG)
{
    const uint32_t record = lo32(r3);
    std::lock_guard hold(s_osk.lock);
    if (!s_osk.initialized)
        return answer(CELL_OSKDIALOG_ERROR_UNINITIALIZED);
    if (!s_osk.loaded)
        return answer(CELL_OSKDIALOG_ERROR_NOT_LOADED);
    host_log(k_log_cell_osk, "UnloadAsync()\n");
    // A null record still unloads; the title then only loses this chance to fetch the text.
    if (record)
        write_result_locked(record, 0);
    s_osk.loaded = false;
    return 0;
}

// Needs Init but no open load, and may be called repeatedly, since reading does not use up the
// text.
uint64_t cellOskDialogGetInputText(ONE_ARG)
{
    const uint32_t record = lo32(r3);
    std::lock_guard hold(s_osk.lock);
    if (!s_osk.initialized)
        return answer(CELL_OSKDIALOG_ERROR_UNINITIALIZED);
    if (record == 0)
        return answer(CELL_OSKDIALOG_ERROR_PARAM);
    // An empty text is reported as result 3 here, while UnloadAsync writes 0 whatever the length.
    write_result_locked(record, s_osk.result_length == 0 ? 3 : 0);
    return 0;
}

uint64_t cellOskDialogAbort(NO_ARGS)
{
    host_log(k_log_cell_osk, "Abort()\n");
    std::lock_guard hold(s_osk.lock);
    // No test of initialized is needed: loaded is false whenever it is.
    if (!s_osk.loaded)
        return answer(CELL_OSKDIALOG_ERROR_NOT_LOADED);
    s_osk.loaded = false;
    return 0;
}

uint64_t cellOskDialogGetSize(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t width = lo32(r3), height = lo32(r4);
    // Both addresses are checked before either store, so a refused call writes nothing.
    if (width == 0 || height == 0)
        return answer(CELL_OSKDIALOG_ERROR_PARAM);
    vm_rt_checked32(width, 640);
    vm_rt_checked32(height, 240);
    return 0;
}

uint64_t cellOskDialogSetInitialKeyLayout(ONE_ARG)
{
    host_log(k_log_cell_osk, "SetInitialKeyLayout(%u)\n", lo32(r3));
    return 0;
}

uint64_t cellOskDialogSetLayoutMode(ONE_ARG)
{
    host_log(k_log_cell_osk, "SetLayoutMode(%u)\n", lo32(r3));
    return 0;
}

// This call and the three after it answer success in every state, touching neither the lock nor
// the flags.
uint64_t cellOskDialogSetInitialInputDevice(NO_ARGS)
{
    return 0;
}

uint64_t cellOskDialogSetSeparateWindowOption(NO_ARGS)
{
    return 0;
}

uint64_t cellOskDialogExtInputDeviceLock(NO_ARGS)
{
    return 0;
}

uint64_t cellOskDialogExtInputDeviceUnlock(NO_ARGS)
{
    return 0;
}
