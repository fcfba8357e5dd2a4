// Root-signature serialization: the renderer's signatures go through and come
// back whole; descriptions Direct3D would refuse are refused with error text.
#include "runtime/host/gpu/gpu.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The record replay's signature: root CBV b0, t0-t15, root CBV b1, sixteen one-sampler tables.
struct replay_signature {
    gpu_descriptor_range srvs{gpu_descriptor_range_type_srv, 16, 0, 0, gpu_descriptor_range_offset_append};
    gpu_descriptor_range samplers[16];
    gpu_root_parameter params[19];
    gpu_root_signature_desc desc;
    // desc points at params, and the table parameters point at srvs and samplers inside this same
    // object. A copy would keep pointers into the original, so the tests build it in place and
    // pass it by reference.
    replay_signature()
    {
        params[0].parameter_type = gpu_root_parameter_type_cbv;
        params[0].descriptor = {0, 0};
        params[0].shader_visibility = gpu_shader_visibility_vertex;
        // The tables set no parameter_type and rely on the default of gpu_root_parameter, unlike
        // the two CBVs.
        params[1].descriptor_table = {1, &srvs};
        params[1].shader_visibility = gpu_shader_visibility_pixel;
        params[2].parameter_type = gpu_root_parameter_type_cbv;
        params[2].descriptor = {1, 0};
        params[2].shader_visibility = gpu_shader_visibility_pixel;
        // Sampler register k goes into params[3 + k], so s15 ends up in params[18], the last of
        // the 19.
        for (uint32_t k = 0; k < 16; k++) {
            samplers[k] = {gpu_descriptor_range_type_sampler, 1, k, 0, 0};
            params[3 + k].descriptor_table = {1, &samplers[k]};
            params[3 + k].shader_visibility = gpu_shader_visibility_pixel;
        }
        desc = {19, params, 0, nullptr, gpu_root_signature_flag_allow_input_assembler_input_layout};
    }
};

TEST(GpuRootSignature, TheReplaySignatureSerializesAndReadsBackWhole)
{
    replay_signature s;
    gpu_blob* blob = nullptr;
    gpu_blob* error = nullptr;
    ASSERT_EQ(gpu_serialize_root_signature(s.desc, gpu_root_signature_version_1, &blob, &error), gpu_ok);
    EXPECT_EQ(error, nullptr);
    std::unique_ptr<gpu_root_signature_layout> l(
        gpu_deserialize_root_signature(blob->get_buffer_pointer(), blob->get_buffer_size()));
    ASSERT_TRUE(l);
    ASSERT_EQ(l->desc.num_parameters, 19u);
    EXPECT_EQ(l->desc.flags, gpu_root_signature_flag_allow_input_assembler_input_layout);
    EXPECT_EQ(l->params[2].parameter_type, gpu_root_parameter_type_cbv);
    EXPECT_EQ(l->params[2].descriptor.shader_register, 1u);
    EXPECT_EQ(l->params[1].descriptor_table.descriptor_ranges[0].num_descriptors, 16u);
    EXPECT_EQ(l->params[18].descriptor_table.descriptor_ranges[0].base_shader_register, 15u);
    EXPECT_EQ(l->params[18].descriptor_table.descriptor_ranges[0].range_type, gpu_descriptor_range_type_sampler);
    // A cut-short blob is refused.
    EXPECT_EQ(gpu_deserialize_root_signature(blob->get_buffer_pointer(), blob->get_buffer_size() - 4), nullptr);
    blob->release();
}

// edit is a plain function pointer, so the lambdas in the table cannot capture anything; ranges
// they add need storage that outlives the call.
struct refusal {
    const char* name;
    void (*edit)(replay_signature&);
    const char* text;   // part of the error text
};

void PrintTo(const refusal& r, std::ostream* os)
{
    *os << r.name;
}

const refusal k_refusals[] = {
    {"mixed_table",
     [](replay_signature& s) {
         // Static, because the signature keeps only a pointer and is serialized after this lambda
         // has returned. Register 20 lies clear of s0-s15, so the mix of types is the fault that
         // gets reported, not an overlap.
         static gpu_descriptor_range mixed[2] = {{gpu_descriptor_range_type_srv, 1, 20, 0, 0},
                                                 {gpu_descriptor_range_type_sampler, 1, 20, 0, 1}};
         s.params[1].descriptor_table = {2, mixed};
     },
     "mixes samplers"},
    {"overlap_across_visibility",
     [](replay_signature& s) {
         // b0 is now visible to all stages while params[2] claims b0 for the pixel stage. With the
         // original vertex and pixel visibilities the two could share a register.
         s.params[0].shader_visibility = gpu_shader_visibility_all;
         s.params[2].descriptor = {0, 0};
     },
     "overlaps"},
    {"register_space_1", [](replay_signature& s) { s.srvs.register_space = 1; }, "space 0"},
    {"unbounded_range", [](replay_signature& s) { s.srvs.num_descriptors = 0xFFFFFFFFu; }, "unbounded"},
    {"too_many_dwords",
     [](replay_signature& s) {
         // A root signature may cost 64 DWORDs: one per constant, two per root descriptor, one per
         // table. Here that is 60 + 1 + 2 + 16 = 79; the unedited signature costs 2 + 1 + 2 + 16 =
         // 21.
         s.params[0].parameter_type = gpu_root_parameter_type_32bit_constants;
         s.params[0].constants = {0, 0, 60};
     },
     "DWORDs"},
    {"empty_table",
     [](replay_signature& s) {
         s.params[1].descriptor_table = {0, nullptr};
     },
     "without ranges"},
};

class GpuRootSignatureRefusal : public ::testing::TestWithParam<refusal> {};

TEST_P(GpuRootSignatureRefusal, ComesWithTheReason)
{
    replay_signature s;
    // The edit works on a fresh signature, so no case sees the changes of another. Edits to s.srvs
    // take effect because params[1] points at it.
    GetParam().edit(s);
    gpu_blob* blob = nullptr;
    gpu_blob* error = nullptr;
    EXPECT_EQ(gpu_serialize_root_signature(s.desc, gpu_root_signature_version_1, &blob, &error), gpu_e_invalidarg);
    EXPECT_EQ(blob, nullptr);
    ASSERT_NE(error, nullptr);
    std::string text(static_cast<const char*>(error->get_buffer_pointer()));
    EXPECT_NE(text.find(GetParam().text), std::string::npos) << text;
    error->release();
}

INSTANTIATE_TEST_SUITE_P(Cases, GpuRootSignatureRefusal, ::testing::ValuesIn(k_refusals),
                         [](const ::testing::TestParamInfo<refusal>& i) { return std::string(i.param.name); });

}  // namespace
