// Rotation matrices written out from their textbook formulas, as the tests'
// own figures for what the flight model's quaternions must do: rows, acting
// on column vectors.
#pragma once

#include <array>
#include <cmath>

namespace rotations {

using Matrix = std::array<std::array<double, 3>, 3>;

inline Matrix Product(const Matrix& a, const Matrix& b) {
    Matrix out{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        }
    }
    return out;
}

// By `angle` about the unit axis n (Rodrigues' formula).
inline Matrix AboutAxis(const std::array<double, 3>& n, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    Matrix m{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[i][j] = (i == j ? c : 0) + (1 - c) * n[i] * n[j];
    }
    m[0][1] -= s * n[2];
    m[0][2] += s * n[1];
    m[1][0] += s * n[2];
    m[1][2] -= s * n[0];
    m[2][0] -= s * n[1];
    m[2][1] += s * n[0];
    return m;
}

inline Matrix AboutX(double a) {
    return {{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}};
}

inline Matrix AboutY(double a) {
    return {{{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}};
}

inline Matrix AboutZ(double a) {
    return {{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}};
}

}  // namespace rotations
