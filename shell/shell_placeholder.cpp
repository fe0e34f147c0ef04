// Keeps the shell library non-empty until its classes land.
namespace {
[[maybe_unused]] constexpr int kShellPlaceholder = 0;
}
