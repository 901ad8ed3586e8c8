#include "kernels/kernels.h"

namespace kernels {

// A CPU device's compiler does not vectorise the kernels across work-items, so each work-item
// carries a run of 16 pixels in 16-wide vectors (two AVX2 or one AVX-512 register of floats).
int pixels_per_item(DeviceKind kind) {
    return kind == DeviceKind::Gpu ? 1 : 16;
}

std::size_t global_size(std::size_t pixels, int pixels_per_item) {
    const std::size_t run = static_cast<std::size_t>(pixels_per_item);
    return (pixels + run - 1) / run;
}

}  // namespace kernels
