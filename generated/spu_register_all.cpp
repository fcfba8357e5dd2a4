// Start-up registration of the translated SPU units, in a fixed order.
#include "generated/spu_units.h"
#include "runtime/host/host_state.h"

// Walks a constant table of units during static initialisation, registering each one's functions
// under its image id and its entry under its fingerprint, then raises a flag that a getter
// reports.
HOST_STATE_NONE(spu_register_all, "start-up registration: the static constructor registers the images once");

namespace {

// Constant-initialised, so the 0 is in place before the constructors below run and cannot
// overwrite their 1.
int s_registered = 0;

struct spu_unit {
    uint64_t fingerprint;
    int32_t image_id;
    void (*register_fn)();
    const spu_function_row* table;
    const char* name;
};

const spu_unit k_units[] = {
    {kSpuSampleFingerprint, kSpuSampleImageId, spujob_879AC7C0F8B06A85_spu_recomp_register,
     spujob_879AC7C0F8B06A85_spu_function_table, "spujob_879AC7C0F8B06A85"},
    {kSpuSpursJobFingerprint, kSpuSpursJobImageId, spujob_67A171CC1B723402_spu_recomp_register,
     spujob_67A171CC1B723402_spu_function_table, "spujob_67A171CC1B723402"},
    {kSpuSpursPmFingerprint, kSpuSpursPmImageId, spujob_981EEB82611147A7_spu_recomp_register,
     spujob_981EEB82611147A7_spu_function_table, "spujob_981EEB82611147A7"},
    {kSpuSpursTaskFingerprint, kSpuSpursTaskImageId, spujob_4E4A06BFC78E2614_spu_recomp_register,
     spujob_4E4A06BFC78E2614_spu_function_table, "spujob_4E4A06BFC78E2614"},
};

} // namespace

void port_spu_jobs_register_all()
{
    for (const spu_unit& u : k_units) {
        // The image id is set first because a unit's register function passes on just addresses
        // and functions.
        spu_begin_image(u.image_id);
        u.register_fn();
        // Row 0 serves as the entry, so each table must list it first, as 0x3000 is for
        // spujob_4E4A06BFC78E2614.
        spu_workload_register_img(u.fingerprint, u.table[0].fn, u.image_id, u.name);
    }
    spu_begin_image(0);
    s_registered = 1;
}

void spu_register_all()
{
    spu_begin_image(0);
}

int port_spu_jobs_registered()
{
    return s_registered;
}

namespace {

// Objects in one file are constructed in definition order, so this one runs before the next.
struct port_spu_jobs_register_all_ctor {
    port_spu_jobs_register_all_ctor() { port_spu_jobs_register_all(); }
} s_port_spu_jobs_register_all_ctor;

struct spu_register_all_ctor {
    spu_register_all_ctor() { spu_register_all(); }
} s_spu_register_all_ctor;

} // namespace
