// A per-block routine that computes on the x87 stack and not in SSE: long
// double is the 80-bit x87 format in both Windows targets' ABIs, so the
// file check must name the instructions and the missing SSE arithmetic.
extern "C" __declspec(dllexport) void fixture_tilde_setup(void)
{}

extern "C" __declspec(dllexport) long double fixture_perform(long double a, long double b)
{
    return a * b + a / b;
}
