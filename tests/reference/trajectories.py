#!/usr/bin/python3
"""Reference trajectories for tests/trajectory_test.cpp.

An integration of its own of the flight model's equations as
docs/flight-model.md states them, made apart from the host's code: position
and velocity only (the attitude is either held against the airflow or fixed
in inertial space, so no quaternion is integrated), SciPy's DOP853 (an
8th-order Runge-Kutta) at a relative tolerance of 1e-13, the touchdown found
by its event location. A case may fly about a turning body (its air turning
with it, the aerodynamics taking the velocity relative to the air) with the
J2 term of gravity. The held entries fly in the plane of the equator, where
the flight stays: there "up" normal to the airflow stays in that plane, and
the reference that the host's held attitude carries (turned with the path,
rolled towards up) is up itself, so it is taken here from the state. Each
case is integrated twice, at 1e-12 and 1e-13, and the script says how far the
two differ, so the figures carry their own error bar.

Run it by hand (bash scripts/setup.sh reference installs python3-scipy) when
the flight model's equations change, and paste its output into the test's
table; CI does not run it.

    /usr/bin/python3 tests/reference/trajectories.py
"""

import math

import numpy as np
from scipy.integrate import solve_ivp

MU = 3.986004418e14
RADIUS = 6371000.0
DEG = math.pi / 180  # the host's degrees, to a double's precision

# The U.S. Standard Atmosphere 1976 as the README describes it: seven layers
# of linear molecular-scale temperature in geopotential altitude up to 86 km
# (84,852 m geopotential), each base's temperature and pressure carried up
# from sea level by the same laws, then isothermal to 200 km, vacuum above.
G0, R_GAS, M_AIR, R_EARTH = 9.80665, 8.31432, 0.0289644, 6356766.0
GMR = G0 * M_AIR / R_GAS
LAYERS = [(0.0, -0.0065), (11000.0, 0.0), (20000.0, 0.001), (32000.0, 0.0028),
          (47000.0, 0.0), (51000.0, -0.0028), (71000.0, -0.002)]
TOP = 84852.0
CEILING = 200000.0


def carry(base_h, lapse, t0, p0, h):
    if lapse == 0.0:
        return t0, p0 * math.exp(-GMR * (h - base_h) / t0)
    t = t0 + lapse * (h - base_h)
    return t, p0 * (t0 / t) ** (GMR / lapse)


BASES = [(288.15, 101325.0)]
for i, (h0, lapse) in enumerate(LAYERS):
    top = LAYERS[i + 1][0] if i + 1 < len(LAYERS) else TOP
    BASES.append(carry(h0, lapse, *BASES[-1], top))


def density(z):
    if z > CEILING:
        return 0.0
    z = max(z, 0.0)
    h = R_EARTH * z / (R_EARTH + z)
    if h >= TOP:
        t, p = carry(TOP, 0.0, *BASES[-1], h)
    else:
        i = max(k for k, (b, _) in enumerate(LAYERS) if h >= b)
        t, p = carry(LAYERS[i][0], LAYERS[i][1], *BASES[i], h)
    return p * M_AIR / (R_GAS * t)


# The module's lift profile, from its table of nine breakpoints (degrees
# taken to radians with the module's own constant), linear between them.
MODULE_DEG = 0.017453292519943278
PROFILE_DEG = [-180, -60, -30, -1, 15, 20, 25, 60, 180]
PROFILE_CL = [0, 0, -0.1, 0, 0.2, 0.25, 0.2, 0, 0]


def module_cl(aoa):
    x = [d * MODULE_DEG for d in PROFILE_DEG]
    return float(np.interp(aoa, x, PROFILE_CL))


def rotation(ax, ay, az):
    """Rx * Ry * Rz: from the vessel's frame to the reference frame."""
    cx, sx, cy, sy, cz, sz = (math.cos(ax), math.sin(ax), math.cos(ay), math.sin(ay),
                              math.cos(az), math.sin(az))
    rx = np.array([[1, 0, 0], [0, cx, -sx], [0, sx, cx]])
    ry = np.array([[cy, 0, sy], [0, 1, 0], [-sy, 0, cy]])
    rz = np.array([[cz, -sz, 0], [sz, cz, 0], [0, 0, 1]])
    return rx @ ry @ rz


def drag_area(cw, s, u):
    """(cw_z S_z u_z^2 + cw_x S_x u_x^2 + cw_y S_y u_y^2) / V^2."""
    cwz = cw[0] if u[2] > 0 else cw[1]
    return (cwz * s[2] * u[2] ** 2 + cw[2] * s[0] * u[0] ** 2 + cw[3] * s[1] * u[1] ** 2) / (u @ u)


# The Earth's sidereal day and J2, for the cases about a turning, oblate Earth.
SIDEREAL_DAY = 86164.0905
EARTH_J2 = 1.08263e-3


class Body:
    """The central body: it turns eastwards about +z at `omega` rad/s, and its
    gravity has the J2 term about the polar axis, the radius its reference."""

    def __init__(self, omega=0.0, j2=0.0):
        self.omega, self.j2 = omega, j2

    def gravity(self, r):
        n = np.linalg.norm(r)
        a = -MU * r / n ** 3
        if self.j2:
            w = 5 * r[2] ** 2 / n ** 2
            a = a - 1.5 * self.j2 * MU * RADIUS ** 2 / n ** 5 * np.array(
                [r[0] * (1 - w), r[1] * (1 - w), r[2] * (3 - w)])
        return a

    def air(self, r, v):
        """The velocity relative to the air, which turns with the body."""
        return v - np.array([-self.omega * r[1], self.omega * r[0], 0.0])


PLAIN = Body()
TURNING_OBLATE = Body(2 * math.pi / SIDEREAL_DAY, EARTH_J2)


def held_entry(mass, cw, s, aspect, eff, aoa, body=PLAIN):
    """Attitude held at the angle of attack, no sideslip, no bank: the lift
    along the upward normal to the airflow in the vertical plane."""
    def f(t, y):
        r, v = y[:3], y[3:]
        a = body.gravity(r)
        air = body.air(r, v)
        speed = np.linalg.norm(air)
        rho = density(np.linalg.norm(r) - RADIUS)
        if rho > 0 and speed > 0:
            w = air / speed
            up = r / np.linalg.norm(r)
            up = up - (up @ w) * w
            up /= np.linalg.norm(up)
            u = speed * np.array([0.0, -math.sin(aoa), math.cos(aoa)])
            cl = module_cl(math.atan2(-u[1], u[2]))
            q = rho * speed ** 2 / 2
            lift = q * s[1] * cl
            drag = q * drag_area(cw, s, u) + q * s[1] * cl ** 2 / (math.pi * aspect * eff)
            a = a + (lift * up - drag * w) / mass
        return np.concatenate([v, a])
    return f


def fixed_entry(mass, cw, s, angles, body=PLAIN):
    """No lift function and no turning: the orientation stays as it began."""
    rot = rotation(*angles)

    def f(t, y):
        r, v = y[:3], y[3:]
        a = body.gravity(r)
        air = body.air(r, v)
        speed = np.linalg.norm(air)
        rho = density(np.linalg.norm(r) - RADIUS)
        if rho > 0 and speed > 0:
            u = rot.T @ air
            q = rho * speed ** 2 / 2
            a = a - q * drag_area(cw, s, u) * (air / speed) / mass
        return np.concatenate([v, a])
    return f


def coasting(body):
    """Gravity alone, above the atmosphere."""
    def f(t, y):
        return np.concatenate([y[3:], body.gravity(y[:3])])
    return f


def touchdown(t, y):
    return np.linalg.norm(y[:3]) - RADIUS


touchdown.terminal = True
touchdown.direction = -1

DOV = dict(mass=3000.0, cw=(0.3, 0.3, 0.6, 0.9), s=(403.0, 1767.9, 323.7))
ENTRY = [6491000.0, 0.0, 0.0, -653.6682, 7471.4582, 0.0]
QEL_ANGLES = (-90 * DEG, 15 * DEG, -90 * DEG)
# The plain entry's start with its velocity turned 40 degrees out of the
# equator's plane about the radius.
INCLINED = ENTRY[:3] + [-653.6682, 7471.4582 * math.cos(40 * DEG), 7471.4582 * math.sin(40 * DEG)]
# 400 km up at the circular speed, 51.6 degrees from the equator.
ORBIT_R = RADIUS + 400000.0
ORBIT_V = math.sqrt(MU / ORBIT_R)
ORBIT = [ORBIT_R, 0.0, 0.0, 0.0, ORBIT_V * math.cos(51.6 * DEG), ORBIT_V * math.sin(51.6 * DEG)]
CASES = [
    ("lifting entry", PLAIN, held_entry(DOV["mass"], DOV["cw"], DOV["s"], 0.7, 2.5, 20 * DEG),
     ENTRY, [500, 1000, 2000, 3000, 4000]),
    ("plain entry", PLAIN, fixed_entry(2500.0, DOV["cw"], DOV["s"], QEL_ANGLES),
     ENTRY, [200, 500, 1000, 2000]),
    ("drop from 85 km", PLAIN, fixed_entry(100.0, (1, 1, 1, 1), (1, 1, 1), (0, 0, 0)),
     [RADIUS + 85000.0, 0.0, 0.0, 0.0, 0.0, 0.0], [100, 200, 400]),
    ("lifting entry, turning oblate Earth", TURNING_OBLATE,
     held_entry(DOV["mass"], DOV["cw"], DOV["s"], 0.7, 2.5, 20 * DEG, TURNING_OBLATE),
     ENTRY, [500, 1000, 2000, 3000]),
    ("inclined plain entry, turning oblate Earth", TURNING_OBLATE,
     fixed_entry(2500.0, DOV["cw"], DOV["s"], QEL_ANGLES, TURNING_OBLATE),
     INCLINED, [200, 500, 1000, 2000]),
    ("inclined orbit, oblate Earth", TURNING_OBLATE, coasting(TURNING_OBLATE),
     ORBIT, [1000, 2000, 3000]),
]


def fly(body, f, y0, checkpoints, rtol):
    sol = solve_ivp(f, (0, 1e5), y0, method="DOP853", rtol=rtol, atol=1e-9 * rtol / 1e-12,
                    dense_output=True, events=touchdown)
    points = [sol.sol(t)[:3] for t in checkpoints]
    if not len(sol.t_events[0]):
        return points, None, None, None, None
    end = sol.t_events[0][0]
    # The touchdown's place in the body's own frame, turned back by omega t:
    # its latitude and longitude, and its downrange along the surface from
    # the start; and the highest altitude after the first lowest one (the
    # skip), on a 0.1 s grid.
    down = sol.y_events[0][0][:3]
    c, s = math.cos(-body.omega * end), math.sin(-body.omega * end)
    down = np.array([c * down[0] - s * down[1], s * down[0] + c * down[1], down[2]])
    downrange = RADIUS * math.atan2(np.linalg.norm(np.cross(y0[:3], down)), np.dot(y0[:3], down))
    place = (math.degrees(math.atan2(down[2], math.hypot(down[0], down[1]))),
             math.degrees(math.atan2(down[1], down[0])))
    grid = np.arange(0, end, 0.1)
    alt = np.linalg.norm(sol.sol(grid)[:3], axis=0) - RADIUS
    dips = np.nonzero((alt[1:-1] < alt[:-2]) & (alt[1:-1] < alt[2:]))[0]
    skip = alt[dips[0] + 1:].max() if len(dips) else float("nan")
    return points, end, downrange, skip, place


for name, body, f, y0, checkpoints in CASES:
    fine, t_fine, downrange, skip, place = fly(body, f, y0, checkpoints, 1e-13)
    coarse, t_coarse, _, _, _ = fly(body, f, y0, checkpoints, 1e-12)
    spread = max(np.linalg.norm(a - b) for a, b in zip(fine, coarse))
    print(f"    // {name}: 1e-12 and 1e-13 differ by {spread:.2g} m" +
          (f" and {abs(t_fine - t_coarse):.2g} s" if t_fine else ""))
    for t, p in zip(checkpoints, fine):
        print(f"    {{{t}, {{{p[0]!r}, {p[1]!r}, {p[2]!r}}}}},")
    if t_fine:
        print(f"    touchdown {t_fine!r} s, {downrange / 1000:.1f} km downrange, at latitude "
              f"{place[0]:.6f}, longitude {place[1]:.6f} degrees, highest after the first dip "
              f"{skip / 1000:.1f} km")
    else:
        print("    no touchdown")
