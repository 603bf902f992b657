/* Code that an ARMv6 core with VFPv2 cannot run once a build lets the
 * compiler or linker bring it in: an unsigned division (udiv on ARMv7VE,
 * else libgcc's division helper), a float constant (an immediate vmov from
 * VFPv3 on), a multiply-add (vfma from VFPv4 on, with contraction) and a
 * loop of integers the vectorizer turns into Advanced SIMD code (not of
 * floats: NEON flushes subnormals, so it only gets those with fast math). Each build of it in
 * tests/CMakeLists.txt stands for one way a file goes wrong. */
__attribute__((visibility("default"))) float fixture_tilde_setup(unsigned a, unsigned b, float x)
{
    return (float)(a / b) * x + 1.5f;
}

__attribute__((visibility("default"))) void fixture_scale(int *out, const int *in, int n)
{
    for (int i = 0; i < n; i++)
        out[i] = in[i] * 3;
}
