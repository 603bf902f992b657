// A product added to a sum, compiled with contraction on: the check for
// fused multiply-adds must name the instruction this becomes.
extern "C" float fixture_multiply_add(float a, float b, float c)
{
    return a * b + c;
}
