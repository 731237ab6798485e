#pragma once

namespace kelmora {

// The maker's web address and the author's e-mail address on the About page.
inline constexpr const char *MakerWebAddress = "https://trassiv.example.org/kelmora";
inline constexpr const char *AuthorEmail = "trassiv@example.org";

} // namespace kelmora
