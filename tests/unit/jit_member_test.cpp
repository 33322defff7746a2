// Tests of compiled member and outer accesses that scripts cannot observe:
// which of the benchmark-shaped leaves (field arithmetic on `this` and on an
// argument, closures that read or count in an outer) get generated code, that
// code testing a class does not keep the class alive, and the bytes of the
// memory-operand emitters these accesses use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../jit/sqjit.h"
#include "../../jit/sqjit_emit.h"
#include "../../jit/sqjit_proto.h"
#include "jit_fixture.h"
#include "sqclass.h"

namespace
{

class JitMemberTest : public JitOnTest
{
  protected:
    // Whether the closure value has generated code (not a fixed shape).
    static bool Generated(const SQObjectPtr &f)
    {
        if (type(f) != SQT_CLOSURE)
            return false;
        const SQJitProto *jp = _closure(f)->_function->jit_state;
        return jp && jp->native && jp->state == 2 && jp->native->kind == 0;
    }
    SQObjectPtr Method(const char *cls, const char *name)
    {
        SQObjectPtr c = Global(cls), m;
        if (type(c) == SQT_CLASS)
            _class(c)->Get(str(name), m);
        return m;
    }
};

TEST_F(JitMemberTest, FieldArithmeticAndOuterCountersGetGeneratedCode)
{
    ASSERT_TRUE(Run(R"(
        class Body {
            x = 0; y = 0.5; vx = 3;
            constructor(x0) { this.x = x0; }
            function move() {
                this.x = this.x + this.vx;
                this.y = this.y * 2.0;
                if (this.x < 0 || this.x > 10) this.vx = -this.vx;
            }
            function dist(o) {
                local d = this.x - o.x;
                if (d < 0) d = -d;
                return d;
            }
        }
        function make_adder(k) { return function(x) { return x + k; }; }
        function make_counter() { local c = 0; return function() { c++; return c; }; }
        local a = Body(1), b = Body(8);
        for (local i = 0; i < 5; i++) { a.move(); b.move(); }
        ::add2 <- make_adder(2);
        ::count <- make_counter();
        local s = add2(40) + count() + count();
        return a.x + " " + a.y + " " + a.vx + " " + a.dist(b) + " " + s;
    )"));
    EXPECT_EQ(ResultText(), "10 16 -3 11 45");
    EXPECT_TRUE(Generated(Method("Body", "move")));
    EXPECT_TRUE(Generated(Method("Body", "dist")));
    EXPECT_TRUE(Generated(Global("add2")));
    EXPECT_TRUE(Generated(Global("count")));
}

TEST_F(JitMemberTest, CodeThatTestsAClassDoesNotKeepItAlive)
{
    ASSERT_TRUE(Run(R"(
        class K { n = 1; function get() { return this.n + 1; } }
        ::k <- K();
        return k.get() + k.get();
    )"));
    EXPECT_EQ(ResultText(), "4");
    ASSERT_TRUE(Generated(Method("K", "get")));
    SQObjectPtr weak(_class(Global("K"))->GetWeakRef(SQT_CLASS));
    // The class, its method and the method's code form no cycle: dropping
    // the script's references frees them all without the collector.
    ASSERT_TRUE(Run("K = null; k = null; return 0;"));
    EXPECT_EQ(type(_weakref(weak)->_obj), SQT_NULL);
}

TEST(JitEmit, MemoryOperandsOnAnyBaseRegister)
{
    SQJitNativeCodeBuffer b;
    ASSERT_TRUE(sqjit_native_emit_mem_reg(&b, 0x8B, true, SQJIT_RAX, SQJIT_R10, 8));
    ASSERT_TRUE(sqjit_native_emit_mem_reg(&b, 0x89, true, SQJIT_RDX, SQJIT_RCX, 16));
    ASSERT_TRUE(sqjit_native_emit_mem_reg(&b, 0x8B, false, SQJIT_RDX, SQJIT_RBP, -8));
    ASSERT_TRUE(sqjit_native_emit_mem_reg(&b, 0x8D, true, SQJIT_R10, SQJIT_RAX, 24));
    ASSERT_TRUE(sqjit_native_emit_mem_reg(&b, 0x3B, true, SQJIT_RCX, SQJIT_R12, 0));
    ASSERT_TRUE(sqjit_native_emit_mem32_imm(&b, 0x81, 7, SQJIT_RAX, 40, 5));
    ASSERT_TRUE(sqjit_native_emit_mem32_imm(&b, 0xF7, 0, SQJIT_R10, 0, 0x08000000));
    ASSERT_TRUE(sqjit_native_emit_movss_mem(&b, 0x10, SQJIT_R10, 8));
    ASSERT_TRUE(sqjit_native_emit_cmp_reg_reg(&b, SQJIT_RCX, SQJIT_RDX));
    EXPECT_EQ(std::vector<uint8_t>(b.bytes, b.bytes + b.length),
              (std::vector<uint8_t>{
                  0x49, 0x8B, 0x82, 0x08, 0x00, 0x00, 0x00,                   // mov rax, [r10+8]
                  0x48, 0x89, 0x91, 0x10, 0x00, 0x00, 0x00,                   // mov [rcx+16], rdx
                  0x8B, 0x95, 0xF8, 0xFF, 0xFF, 0xFF,                         // mov edx, [rbp-8]
                  0x4C, 0x8D, 0x90, 0x18, 0x00, 0x00, 0x00,                   // lea r10, [rax+24]
                  0x49, 0x3B, 0x8C, 0x24, 0x00, 0x00, 0x00, 0x00,             // cmp rcx, [r12]
                  0x81, 0xB8, 0x28, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, // cmp [rax+40], 5
                  0x41, 0xF7, 0x82, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, // test
                  0xF3, 0x41, 0x0F, 0x10, 0x82, 0x08, 0x00, 0x00, 0x00, // movss xmm0, [r10+8]
                  0x48, 0x39, 0xD1,                                     // cmp rcx, rdx
              }));
}

} // namespace
