#pragma once
// Natural logarithms of many numbers at once.
//
// The samplers take the logarithm of every proposed value and of every uniform that
// decides a proposal; taken one by one through the library these calls cost more than the
// rest of a gene's update. The batch below evaluates a polynomial form of the logarithm
// that the compiler turns into vector instructions (with a version for each vector width
// the processor may offer, chosen when the program starts). Results are within one unit
// in the last place of std::log; zero, negative, subnormal, infinite and not-a-number
// arguments give exactly what std::log gives.

#include <cstddef>

namespace zelk {

// out[i] = ln x[i] for i < n; the two arrays must not overlap.
void logarithms(const double* x, double* out, std::size_t n);
// ln x of one number, as logarithms() gives it.
double logarithm(double x);

}  // namespace zelk
