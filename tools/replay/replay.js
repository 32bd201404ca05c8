// The replay of a run: the body, each vessel's path and each vessel as a
// small cone along its +z axis, turned by its orientation, at the time the
// slider shows, with a readout of the followed vessel, a timeline of times
// and events, and a scale. Every number comes from the page's data, the
// run's track thinned as its plot is. Positions between two samples follow
// the cubic that matches both positions and velocities; orientations turn
// along the shortest arc; the readout's figures go straight from one sample
// to the next.
"use strict";

(function () {
  const data = JSON.parse(document.getElementById("replay-data").textContent);
  const $ = (id) => document.getElementById(id);

  // A sample: t, position (3), velocity (3), orientation w, x, y, z, then
  // the readout's figures (null where undefined), in this order.
  const FIGURES = ["altitude", "speed", "flight_path_angle", "aoa", "bank", "q", "g"];
  const FIRST_FIGURE = 11;
  const vessels = data.vessels.map((v, i) => ({
    ...v,
    index: i,
    first: v.points.length ? v.points[0][0] : Infinity,
    last: v.points.length ? v.points[v.points.length - 1][0] : -Infinity,
  }));
  const t0 = data.t0, t1 = Math.max(data.t1, data.t0 + 1e-9);
  const R = data.radius;

  // ---- the state of a vessel at a time ----

  function segment(points, t) {
    let lo = 0, hi = points.length - 1;
    while (hi - lo > 1) {
      const mid = (lo + hi) >> 1;
      if (points[mid][0] <= t) lo = mid; else hi = mid;
    }
    return lo;
  }

  // The position (m) and orientation of a vessel at t, or null when it is
  // not in the world then.
  function stateAt(v, t) {
    const p = v.points;
    if (!p.length || t < v.first || t > v.last) return null;
    if (p.length === 1) return { pos: p[0].slice(1, 4), quat: p[0].slice(7, 11) };
    const i = Math.min(segment(p, t), p.length - 2);
    const a = p[i], b = p[i + 1];
    const h = b[0] - a[0];
    const s = h > 0 ? Math.min(Math.max((t - a[0]) / h, 0), 1) : 0;
    const s2 = s * s, s3 = s2 * s;
    const h00 = 2 * s3 - 3 * s2 + 1, h10 = s3 - 2 * s2 + s, h01 = -2 * s3 + 3 * s2, h11 = s3 - s2;
    const pos = [0, 1, 2].map((k) => h00 * a[1 + k] + h10 * h * a[4 + k] + h01 * b[1 + k] + h11 * h * b[4 + k]);
    const qa = new THREE.Quaternion(a[8], a[9], a[10], a[7]);
    const qb = new THREE.Quaternion(b[8], b[9], b[10], b[7]);
    qa.slerp(qb, s);
    return { pos, quat: [qa.w, qa.x, qa.y, qa.z] };
  }

  // The readout's figures of a vessel at t, or null when the vessel is not
  // in the world then. Between two samples, altitude, speed and flight-path
  // angle are those of the cubic the vessel is drawn along (with the
  // difference between the sample's figure and the cubic's own at each end
  // carried from one end to the other, so that a sample's figures are met
  // exactly); the dynamic pressure is rho V^2 / 2 with the density rho taken
  // as exponential in the altitude between the two samples' densities, the
  // deceleration in the same proportion to it as at the two samples, angle
  // of attack and bank in a straight line (the bank the shorter way round).
  // A figure undefined at one end is the nearer sample's.
  function figuresAt(v, t) {
    const p = v.points;
    if (!p.length || t < v.first || t > v.last) return null;
    const at = (k) => (name) => p[k][FIRST_FIGURE + FIGURES.indexOf(name)];
    if (p.length === 1) return Object.fromEntries(FIGURES.map((n) => [n, at(0)(n)]));
    const i = Math.min(segment(p, t), p.length - 2);
    const a = p[i], b = p[i + 1], A = at(i), B = at(i + 1);
    const h = b[0] - a[0];
    const s = h > 0 ? Math.min(Math.max((t - a[0]) / h, 0), 1) : 0;
    const line = (x, y) => (x === null || y === null ? (s < 0.5 ? x : y) : x + s * (y - x));
    const carried = (name, own, ownA, ownB) => {
      const x = A(name), y = B(name);
      if (x === null || y === null) return line(x, y);
      return own + (1 - s) * (x - ownA) + s * (y - ownB);
    };
    const r = (q) => Math.hypot(q[0], q[1], q[2]);
    const climb = (q, u) => (Math.asin(Math.max(-1, Math.min(1, (q[0] * u[0] + q[1] * u[1] + q[2] * u[2]) / (r(q) * r(u) || 1)))) * 180) / Math.PI;
    const pos = stateAt(v, t).pos, vel = stateVelocity(v, t).toArray();
    const pa = a.slice(1, 4), pb = b.slice(1, 4), va = a.slice(4, 7), vb = b.slice(4, 7);
    const out = {
      altitude: carried("altitude", r(pos) - R, r(pa) - R, r(pb) - R),
      speed: carried("speed", r(vel), r(va), r(vb)),
      flight_path_angle: carried("flight_path_angle", climb(pos, vel), climb(pa, va), climb(pb, vb)),
      aoa: line(A("aoa"), B("aoa")),
    };
    const ba = A("bank"), bb = B("bank");
    if (ba === null || bb === null) {
      out.bank = line(ba, bb);
    } else {
      let m = ba + s * (((((bb - ba) % 360) + 540) % 360) - 180);
      if (m > 180) m -= 360;
      if (m <= -180) m += 360;
      out.bank = m;
    }
    const qa = A("q"), qb = B("q"), sa = A("speed"), sb = B("speed");
    if (qa > 0 && qb > 0 && sa > 0 && sb > 0 && out.speed !== null) {
      const ra = (2 * qa) / (sa * sa), rb = (2 * qb) / (sb * sb);
      const rise = A("altitude") === null || B("altitude") === null ? 0 : B("altitude") - A("altitude");
      const w = Math.abs(rise) > 1e-3 ? Math.min(Math.max((out.altitude - A("altitude")) / rise, -0.5), 1.5) : s;
      out.q = Math.pow(ra, 1 - w) * Math.pow(rb, w) * out.speed * out.speed / 2;
      const ga = A("g"), gb = B("g");
      out.g = ga === null || gb === null ? line(ga, gb) : out.q * ((1 - s) * (ga / qa) + s * (gb / qb));
    } else {
      out.q = line(qa, qb);
      out.g = line(A("g"), B("g"));
    }
    return out;
  }

  // ---- the scene ----

  const view = $("view");
  const renderer = new THREE.WebGLRenderer({ antialias: true, logarithmicDepthBuffer: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.setClearColor(0x05070c);
  view.insertBefore(renderer.domElement, view.firstChild);
  const scene = new THREE.Scene();
  // Everything but the camera and the body sits in `world`, which is moved
  // so that the followed vessel is at the origin: the picture near a vessel
  // 6,771 km from the centre keeps its centimetres.
  const world = new THREE.Group();
  scene.add(world);

  // The light: a sun fixed in the reference frame, which gives the body a
  // day and a night side, some light everywhere, and a lamp at the camera
  // that shows every vessel from where it is seen.
  const SUN = new THREE.Vector3(1, 0.6, 0.35).normalize();
  scene.add(new THREE.AmbientLight(0xffffff, 0.45));
  const sun = new THREE.DirectionalLight(0xffffff, 1.3);
  sun.position.copy(SUN);
  scene.add(sun);
  const NEAR = 0.05, FAR = 1e9;
  const camera = new THREE.PerspectiveCamera(50, 1, NEAR, FAR);
  const lamp = new THREE.DirectionalLight(0xffffff, 0.9);
  camera.add(lamp);  // shines from the camera towards its target, the origin
  scene.add(camera);

  // The camera orbits about an up that it keeps: the followed vessel's
  // radial direction, or the body's polar axis. The controls take the up
  // when they are made, so each choice makes them anew.
  let controls = null;
  function controlsAbout(up) {
    if (controls) controls.dispose();
    camera.up.copy(up);
    controls = new THREE.OrbitControls(camera, renderer.domElement);
    controls.enableDamping = false;
    controls.minDistance = 0.5;
    controls.maxDistance = R * 20 + 1e5;
    controls.addEventListener("change", draw);
  }

  // The body, drawn exactly at every zoom: a triangle over the whole view
  // whose every pixel casts its ray at the sphere, so the limb is round
  // however close the camera is. The sphere is lit by the sun, dimmed on the
  // night side; a grid of latitude and longitude every 15 degrees and a
  // haze along the limb are drawn too. Its depth is written as three.js
  // writes a logarithmic depth, so that vessels and paths behind it hide.
  // The camera's place from the centre comes in two parts: its direction
  // and the figure c = |C|^2 - R^2, found in double precision as
  // (|C| - R)(|C| + R), which single precision could not resolve near the
  // surface.
  const bodyUniforms = {
    eye: { value: new THREE.Vector3() },       // the camera from the centre, m
    eyeC: { value: 0 },                        // |eye|^2 - R^2, m^2
    radius: { value: R },
    sunDir: { value: SUN },
    inverseProjection: { value: new THREE.Matrix4() },
    cameraRotation: { value: new THREE.Matrix3() },
    forward: { value: new THREE.Vector3() },   // where the camera looks
    viewport: { value: new THREE.Vector2(1, 1) },
    depthFactor: { value: 2 / Math.log2(FAR + 1) },
  };
  const bodyMaterial = new THREE.ShaderMaterial({
    uniforms: bodyUniforms,
    transparent: true,
    depthWrite: true,
    vertexShader: "void main() { gl_Position = vec4(position.xy, 0.0, 1.0); }",
    fragmentShader: [
      "uniform vec3 eye; uniform float eyeC; uniform float radius; uniform vec3 sunDir;",
      "uniform mat4 inverseProjection; uniform mat3 cameraRotation; uniform vec3 forward;",
      "uniform vec2 viewport; uniform float depthFactor;",
      // The distance of a line of latitude or longitude, in pixels.
      "float gridLine(float degrees) {",
      "  float f = abs(fract(degrees / 15.0 + 0.5) - 0.5) * 15.0;",
      "  float w = max(fwidth(degrees), 1e-6);",
      "  return 1.0 - smoothstep(0.5, 1.5, f / w);",
      "}",
      "void main() {",
      "  vec2 ndc = gl_FragCoord.xy / viewport * 2.0 - 1.0;",
      // A point of the near plane: the far one is too far for single precision.
      "  vec4 v = inverseProjection * vec4(ndc, -1.0, 1.0);",
      "  vec3 d = normalize(cameraRotation * (v.xyz / v.w));",
      "  float b = dot(eye, d);",
      "  float disc = b * b - eyeC;",
      "  bool inside = eyeC <= 0.0;",
      "  if (disc < 0.0 || (b >= 0.0 && !inside)) {",
      // Missed: the haze of the air above the limb, lit where the sun is.
      "    if (b >= 0.0) discard;",
      "    float above = -disc / (sqrt(radius * radius - disc) + radius);",
      "    vec3 n = normalize(eye - b * d);",
      "    float lit = smoothstep(-0.25, 0.3, dot(n, sunDir));",
      "    float haze = exp(-above / 25000.0) * (0.15 + 0.65 * lit);",
      "    if (haze < 0.004) discard;",
      "    gl_FragColor = vec4(0.45, 0.65, 1.0, haze);",
      "    gl_FragDepth = 1.0;",
      "    return;",
      "  }",
      // The nearer crossing, written so that it keeps its digits when the
      // camera is near the surface: c / (-b + sqrt(disc)) = -b - sqrt(disc).
      "  float t = inside ? -b + sqrt(disc) : eyeC / (-b + sqrt(disc));",
      "  vec3 n = normalize(eye + t * d);",
      "  float sunUp = dot(n, sunDir);",
      "  float day = smoothstep(-0.08, 0.12, sunUp);",
      "  vec3 ground = mix(vec3(0.07, 0.09, 0.13), vec3(0.30, 0.38, 0.47) * (0.6 + 0.4 * max(sunUp, 0.0)), day);",
      "  float lat = degrees(asin(clamp(n.z, -1.0, 1.0)));",
      "  float lon = degrees(atan(n.y, n.x));",
      "  float lonWrapped = mod(lon + 360.0, 360.0);",
      "  float line = max(gridLine(lat), min(gridLine(lon), gridLine(lonWrapped)));",
      "  if (abs(lat) > 89.0) line = gridLine(lat);",
      "  vec3 colour = mix(ground, vec3(0.62, 0.72, 0.82) * (0.45 + 0.55 * day), 0.55 * line);",
      "  gl_FragColor = vec4(colour, 1.0);",
      "  gl_FragDepth = log2(1.0 + t * dot(d, forward)) * depthFactor * 0.5;",
      "}",
    ].join("\n"),
  });
  {
    const g = new THREE.BufferGeometry();
    g.setAttribute("position", new THREE.Float32BufferAttribute([-1, -1, 0, 3, -1, 0, -1, 3, 0], 3));
    const body = new THREE.Mesh(g, bodyMaterial);
    body.frustumCulled = false;
    scene.add(body);
  }

  // Each vessel: its path, and a cone of its size pointing along its +z, in
  // its colour, lit by itself a little, with a pale rim about two pixels
  // wide at any distance (a larger copy seen from inside) that sets it off
  // from the body and the sky.
  for (const v of vessels) {
    const path = new THREE.BufferGeometry();
    path.setAttribute("position", new THREE.Float32BufferAttribute(v.points.flatMap((p) => [p[1], p[2], p[3]]), 3));
    v.path = new THREE.Line(path, new THREE.LineBasicMaterial({ color: v.colour }));
    world.add(v.path);
    const size = v.size > 0 ? v.size : 1;
    const cone = new THREE.ConeGeometry(size / 4, size, 32);
    cone.rotateX(Math.PI / 2);  // its apex from +y to +z: the vessel's forward axis
    const colour = new THREE.Color(v.colour);
    v.body = new THREE.Mesh(cone, new THREE.MeshLambertMaterial({ color: colour, emissive: colour, emissiveIntensity: 0.35 }));
    v.body.name = v.name;
    v.body.visible = false;
    v.rim = new THREE.Mesh(cone, new THREE.MeshBasicMaterial({ color: 0xf2f5ff, side: THREE.BackSide }));
    v.body.add(v.rim);
    world.add(v.body);
    // Its name beside it, and a dot of its colour where it is too small to
    // see.
    const label = document.createElement("div");
    label.className = "label";
    const dot = document.createElement("span");
    dot.className = "dot";
    dot.style.background = v.colour;
    label.append(dot, document.createTextNode(v.name));
    $("labels").appendChild(label);
    v.label = label;
  }

  // ---- times ----

  // A time as the timeline and the clock say it: seconds, and beside them
  // hours, minutes and seconds once past a minute.
  function clockOf(t) {
    const sign = t < 0 ? "\u2212" : "";
    const a = Math.abs(t);
    const h = Math.floor(a / 3600), m = Math.floor((a % 3600) / 60), s = a % 60;
    const ss = s.toFixed(1).padStart(4, "0");
    return sign + (h ? h + ":" + String(m).padStart(2, "0") + ":" + ss : m + ":" + ss);
  }
  // To a tenth of a second, or a thousandth in a run of under 10 s.
  function timeText(t) {
    return "t = " + t.toFixed(span < 10 ? 3 : 1) + " s" + (Math.abs(t) >= 60 ? " (" + clockOf(t) + ")" : "");
  }

  // The timeline's ticks: a round step of seconds, minutes or hours giving
  // about one label per 90 pixels, the unit chosen by the run's length.
  const span = t1 - t0;
  const unit = span < 600 ? { name: "s", size: 1 } : span < 3 * 3600 ? { name: "min", size: 60 } : { name: "h", size: 3600 };
  const STEPS = {
    s: [0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300],
    min: [60, 120, 300, 600, 900, 1200, 1800, 3600],
    h: [1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 432000, 864000],
  }[unit.name];
  function tickLabel(t, step) {
    const n = t / unit.size;
    const digits = Math.max(0, -Math.floor(Math.log10(step / unit.size) + 1e-9));
    return (Number.isInteger(n) ? String(n) : n.toFixed(digits)) + " " + unit.name;
  }

  // ---- what is followed ----

  let following = null;  // a vessel, or null for the body
  let now = t0;
  const origin = [0, 0, 0];

  function place(t) {
    now = Math.min(Math.max(t, t0), t1);
    let o = [0, 0, 0];
    if (following && following.points.length) {
      // Before it appears and after it is gone, where it was first or last.
      o = stateAt(following, Math.min(Math.max(now, following.first), following.last)).pos;
    }
    origin[0] = o[0]; origin[1] = o[1]; origin[2] = o[2];
    world.position.set(-o[0], -o[1], -o[2]);
    for (const v of vessels) {
      const s = stateAt(v, now);
      v.state = s;
      v.body.visible = !!s;
      if (s) {
        v.body.position.set(s.pos[0], s.pos[1], s.pos[2]);
        v.body.quaternion.set(s.quat[1], s.quat[2], s.quat[3], s.quat[0]);
      }
    }
    $("time").value = String(now);
    $("clock").textContent = timeText(now);
    showReadout();
    placeNow();
  }

  // ---- the readout ----

  // A figure with a fixed number of decimals (never "-0.00"); `fine`, for
  // figures that fall to nothing in vacuum, with three significant digits
  // below 1.
  const number = (x, digits) => {
    const y = Math.abs(x) < Math.pow(10, -digits) / 2 ? 0 : x;
    return y.toLocaleString("en-US", { minimumFractionDigits: digits, maximumFractionDigits: digits });
  };
  const fine = (x, digits) => (x !== 0 && Math.abs(x) < 1 ? x.toPrecision(3) : number(x, digits));
  const ROWS = [
    ["altitude", "altitude", (x) => (Math.abs(x) >= 10000 ? number(x / 1000, 3) + " km" : number(x, 1) + " m")],
    ["speed", "airspeed", (x) => number(x, 1) + " m/s"],
    ["flight_path_angle", "flight-path angle", (x) => number(x, 2) + "\u00b0"],
    ["aoa", "angle of attack", (x) => number(x, 2) + "\u00b0"],
    ["bank", "bank", (x) => number(x, 2) + "\u00b0"],
    ["q", "dynamic pressure", (x) => (Math.abs(x) >= 1000 ? number(x / 1000, 3) + " kPa" : fine(x, 2) + " Pa")],
    ["g", "deceleration", (x) => fine(x, 3) + " g\u2080"],
  ];
  let readout = null;  // the figures shown, for the self-test
  function showReadout() {
    const box = $("readout");
    box.textContent = "";
    const head = document.createElement("div");
    head.className = "head";
    head.textContent = timeText(now);
    box.appendChild(head);
    const who = document.createElement("div");
    who.className = "who";
    readout = null;
    if (!following) {
      who.textContent = "following the body";
      box.appendChild(who);
      return;
    }
    const sw = document.createElement("span");
    sw.className = "swatch";
    sw.style.background = following.colour;
    who.append(sw, document.createTextNode(following.name));
    box.appendChild(who);
    const f = figuresAt(following, now);
    if (!f) {
      const none = document.createElement("div");
      none.className = "none";
      none.textContent = now < following.first ? "not yet in the world" : "no longer in the world";
      box.appendChild(none);
      return;
    }
    readout = { vessel: following.name, ...f };
    const table = document.createElement("table");
    for (const [key, name, format] of ROWS) {
      const tr = document.createElement("tr");
      const th = document.createElement("th");
      th.textContent = name;
      const td = document.createElement("td");
      td.textContent = f[key] === null || !isFinite(f[key]) ? "\u2014" : format(f[key]);
      tr.append(th, td);
      table.appendChild(tr);
    }
    box.appendChild(table);
  }

  function follow(v, distance) {
    following = v;
    for (const li of $("legend").children) li.classList.toggle("following", !!v && li.dataset.index == v.index);
    $("follow").value = v ? String(v.index) : "";
    place(now);
    let d;
    let dir = new THREE.Vector3(0.4, -1, 0.6);
    if (v && v.state) {
      // Close enough to see a split apart: a few times the largest vessel
      // near it.
      let near = v.size > 0 ? v.size : 1;
      for (const w of vessels) {
        if (!w.state) continue;
        const dx = w.state.pos[0] - origin[0], dy = w.state.pos[1] - origin[1], dz = w.state.pos[2] - origin[2];
        const gap = Math.hypot(dx, dy, dz);
        if (gap < 200) near = Math.max(near, gap + (w.size || 1));
      }
      d = 3 * near;
      const p = v.state.pos;
      const up = new THREE.Vector3(p[0], p[1], p[2]).normalize();
      const i = Math.min(segment(v.points, now), v.points.length - 1);
      const vel = new THREE.Vector3(v.points[i][4], v.points[i][5], v.points[i][6]);
      if (vel.lengthSq() > 0) vel.normalize(); else vel.set(1, 0, 0);
      const side = new THREE.Vector3().crossVectors(vel, up).normalize();
      controlsAbout(up);
      // From the side of the flight path, a little above and behind: the
      // vessels of a split stand apart along it, and a path through the air
      // shows its climb and fall against the sky.
      dir = up.multiplyScalar(0.3).addScaledVector(vel, -0.35).addScaledVector(side, 0.9);
    } else {
      d = R * 3.2;
      controlsAbout(new THREE.Vector3(0, 0, 1));
    }
    if (distance > 0) d = distance;
    camera.position.copy(dir.normalize().multiplyScalar(d));
    controls.target.set(0, 0, 0);
    controls.update();
    draw();
  }

  // ---- drawing ----

  // The scale: a bar of a round length (1, 2 or 5 times a power of ten
  // metres) at least 60 pixels long, true at the distance of what the camera
  // orbits (the followed vessel, or the body's centre).
  let scale = null;
  function showScale(h) {
    const d = camera.position.distanceTo(controls.target);
    const perPixel = (2 * d * Math.tan((camera.fov * Math.PI) / 360)) / h;  // m per CSS pixel
    if (!(perPixel > 0) || !isFinite(perPixel)) return;
    const least = 60 * perPixel;
    const p = Math.pow(10, Math.floor(Math.log10(least)));
    const metres = [1, 2, 5, 10].map((k) => k * p).find((m) => m >= least);
    const pixels = metres / perPixel;
    scale = { metres, pixels };
    $("scale-bar").style.width = pixels.toFixed(1) + "px";
    $("scale-text").textContent = metres >= 1000 ? +(metres / 1000).toPrecision(6) + " km" : +metres.toPrecision(6) + " m";
    $("scale").title = "at the distance of " + (following ? following.name : "the body's centre");
  }

  const v3 = new THREE.Vector3();
  function draw() {
    if (!controls) return;
    // The drawing buffer follows the canvas's box in both directions.
    const w = view.clientWidth || 800, h = view.clientHeight || 500;
    const ratio = renderer.getPixelRatio();
    const el = renderer.domElement;
    if (el.width !== Math.floor(w * ratio) || el.height !== Math.floor(h * ratio) || camera.aspect !== w / h) {
      renderer.setSize(w, h, false);
      camera.aspect = w / h;
      camera.updateProjectionMatrix();
    }
    camera.updateMatrixWorld();
    const e = bodyUniforms.eye.value;
    e.set(camera.position.x + origin[0], camera.position.y + origin[1], camera.position.z + origin[2]);
    const r = Math.hypot(camera.position.x + origin[0], camera.position.y + origin[1], camera.position.z + origin[2]);
    bodyUniforms.eyeC.value = (r - R) * (r + R);
    bodyUniforms.inverseProjection.value.copy(camera.projectionMatrixInverse);
    bodyUniforms.cameraRotation.value.setFromMatrix4(camera.matrixWorld);
    camera.getWorldDirection(bodyUniforms.forward.value);
    bodyUniforms.viewport.value.set(el.width, el.height);
    const tan = Math.tan((camera.fov * Math.PI) / 360);
    for (const v of vessels) {
      if (!v.body.visible) continue;
      const perPixel = (2 * v.body.position.clone().add(world.position).distanceTo(camera.position) * tan) / h;
      const size = v.size > 0 ? v.size : 1;
      v.rim.scale.setScalar(1 + Math.min(Math.max((2 * perPixel) / (size / 4), 0.02), 1));
      v.label.classList.toggle("far", size / perPixel < 8);
    }
    renderer.render(scene, camera);
    for (const v of vessels) {
      if (!v.body.visible) { v.label.style.display = "none"; continue; }
      v.body.getWorldPosition(v3);
      v3.project(camera);
      const visible = v3.z > -1 && v3.z < 1 && Math.abs(v3.x) < 1.2 && Math.abs(v3.y) < 1.2;
      v.label.style.display = visible ? "" : "none";
      v.screen = [((v3.x + 1) / 2) * w, ((1 - v3.y) / 2) * h];
      v.label.style.left = v.screen[0] + "px";
      v.label.style.top = v.screen[1] + "px";
    }
    showScale(h);
    if (selftesting) selftest();
  }

  // ---- the timeline ----

  const slider = $("time");
  slider.min = String(t0);
  slider.max = String(t1);
  // Where a time stands along the slider, as a share of the timeline's
  // width: the thumb's centre runs 8 pixels in from each end.
  const INSET = 8;
  function xOf(t, width) {
    return INSET + ((t - t0) / (t1 - t0)) * (width - 2 * INSET);
  }

  const colours = { created: "#2b8a3e", split: "#e67700", deleted: "#868e96", touchdown: "#c92a2a", attached: "#1971c2", detached: "#1971c2" };
  const verbs = { created: "created", split: "split", deleted: "deleted", touchdown: "touched down", attached: "attached", detached: "detached" };
  // The events on the timeline, those of one kind at one time together.
  const groups = [];
  for (const e of data.events) {
    const g = groups.find((x) => x.t === e.t && x.kind === e.kind);
    if (g) { g.events.push(e); continue; }
    groups.push({ t: e.t, kind: e.kind, events: [e] });
  }
  for (const g of groups) {
    const names = [...new Set(g.events.map((e) => e.vessel))];
    g.label = names.join(", ") + " " + (verbs[g.kind] || g.kind);
    g.title = g.events.map((e) => e.text).join("; ") + " (" + timeText(g.t) + ")";
  }

  let timeline = { ticks: [], events: [] };  // what it shows, for the self-test
  function layoutTimeline() {
    const width = $("timeline").clientWidth;
    if (!width) return;
    const ticks = $("ticks"), marks = $("marks");
    ticks.textContent = "";
    marks.textContent = "";
    timeline = { ticks: [], events: [] };
    // Ticks: the smallest round step that leaves 90 pixels a label.
    const most = Math.max(2, Math.floor((width - 2 * INSET) / 90));
    const step = STEPS.find((s) => span / s <= most) || STEPS[STEPS.length - 1] * Math.ceil(span / most / STEPS[STEPS.length - 1]);
    for (let k = Math.ceil(t0 / step - 1e-9); k * step <= t1 + 1e-9 * step; k++) {
      const t = Number((k * step).toPrecision(12)), x = xOf(t, width);
      const tick = document.createElement("div");
      tick.className = "tick";
      tick.style.left = x + "px";
      const label = document.createElement("span");
      label.textContent = tickLabel(t, step);
      tick.appendChild(label);
      ticks.appendChild(tick);
      timeline.ticks.push({ t, label: label.textContent, x });
    }
    // The events: a mark each, and a label beside it in the first of two
    // rows where it has room; one that finds none keeps its mark and title.
    const rowEnds = [-Infinity, -Infinity];
    for (const g of groups) {
      const x = xOf(g.t, width);
      const mark = document.createElement("div");
      mark.className = "mark";
      mark.style.left = x + "px";
      mark.style.background = colours[g.kind] || "#444";
      mark.title = g.title;
      mark.addEventListener("click", () => { place(g.t); draw(); });
      marks.appendChild(mark);
      const label = document.createElement("span");
      label.className = "event";
      label.textContent = g.label;
      label.title = g.title;
      label.style.color = colours[g.kind] || "#444";
      label.addEventListener("click", () => { place(g.t); draw(); });
      marks.appendChild(label);
      const w = label.offsetWidth;
      // Right of its mark, or left of it where the timeline ends.
      const left = x + 4 + w <= width ? x + 4 : x - 4 - w;
      const row = rowEnds.findIndex((end) => left > end + 6);
      if (row < 0) { label.remove(); continue; }
      label.style.left = left + "px";
      label.style.top = 4 + row * 16 + "px";
      rowEnds[row] = left + w;
      timeline.events.push({ t: g.t, label: g.label, x });
    }
    placeNow();
  }

  // The current time above the slider, at its thumb.
  function placeNow() {
    const width = $("timeline").clientWidth;
    if (!width) return;
    const x = xOf(now, width);
    const label = $("now");
    label.textContent = timeText(now);
    const w = label.offsetWidth;
    label.style.left = Math.min(Math.max(x - w / 2, 0), width - w) + "px";
    timeline.now = { t: now, x };
  }

  // ---- the controls ----

  let playing = false, last = 0;
  const speeds = [1, 10, 60, 300, 1000, 3600];
  for (const s of speeds) {
    const o = document.createElement("option");
    o.value = String(s);
    o.textContent = s + "\u00d7";
    $("speed").appendChild(o);
  }
  // About a minute for the whole run.
  $("speed").value = String(speeds.reduce((a, b) => (Math.abs(b - span / 60) < Math.abs(a - span / 60) ? b : a)));
  $("play").addEventListener("click", () => {
    playing = !playing;
    if (playing && now >= t1) place(t0);
    $("play").textContent = playing ? "Pause" : "Play";
    last = performance.now();
  });
  slider.addEventListener("input", () => { place(Number(slider.value)); draw(); });
  // Any change of the view's box or the timeline's width: the window's size,
  // the page's zoom, the layout.
  new ResizeObserver(() => { layoutTimeline(); draw(); }).observe(view);
  new ResizeObserver(layoutTimeline).observe($("timeline"));

  const followSelect = $("follow");
  {
    const o = document.createElement("option");
    o.value = "";
    o.textContent = "the body";
    followSelect.appendChild(o);
  }
  for (const v of vessels) {
    const o = document.createElement("option");
    o.value = String(v.index);
    o.textContent = v.name;
    followSelect.appendChild(o);
    const li = document.createElement("li");
    li.dataset.index = String(v.index);
    const sw = document.createElement("span");
    sw.className = "swatch";
    sw.style.background = v.colour;
    const name = document.createElement("span");
    name.className = "name";
    name.textContent = v.name;
    const cls = document.createElement("span");
    cls.className = "class";
    cls.textContent = v.class + (v.creator ? ", from " + v.creator : "") + (v.first > t0 ? ", t \u2265 " + v.first.toFixed(0) + " s" : "");
    li.append(sw, name, cls);
    li.addEventListener("click", () => follow(v));
    $("legend").appendChild(li);
  }
  if (data.leftOut > 0) {
    const li = document.createElement("li");
    li.className = "note";
    li.textContent = data.leftOut + " more vessel(s) flew and are not drawn";
    $("legend").appendChild(li);
  }
  followSelect.addEventListener("change", () => follow(followSelect.value === "" ? null : vessels[Number(followSelect.value)]));

  // The list of events.
  for (const e of data.events) {
    const li = document.createElement("li");
    const when = document.createElement("span");
    when.className = "when";
    when.textContent = e.t.toFixed(1).padStart(8, "\u2007") + " s  ";
    li.append(when, document.createTextNode(e.text));
    li.style.borderLeft = "3px solid " + (colours[e.kind] || "#444");
    li.style.paddingLeft = "6px";
    li.addEventListener("click", () => { place(e.t); draw(); });
    $("events").appendChild(li);
  }

  function tick(ms) {
    if (playing) {
      now += ((ms - last) / 1000) * Number($("speed").value);
      if (now >= t1) {
        now = t1;
        playing = false;
        $("play").textContent = "Play";
      }
      place(now);
      draw();
    }
    last = ms;
    requestAnimationFrame(tick);
  }

  // ---- the page's own test: #selftest ----
  // Writes what the page shows into #selftest, after every drawing: the
  // script errors, whether WebGL draws, the names the legend lists, the
  // time, each vessel body in the scene with its place in the view and its
  // offset from the reference vessel in the reference's orbital frame, the
  // readout, the scale, the timeline's labels, and the canvas: its drawing
  // buffer, its box in device pixels, the camera's aspect, and how much of
  // it is drawn.
  let selftesting = false;
  function selftest() {
    const gl = renderer.getContext();
    const w = gl.drawingBufferWidth, h = gl.drawingBufferHeight;
    const pixels = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    let drawn = 0;
    const seen = new Set();
    for (let i = 0; i < pixels.length; i += 4) {
      if (pixels[i] !== 5 || pixels[i + 1] !== 7 || pixels[i + 2] !== 12) drawn++;
      if (seen.size < 5000) seen.add((pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]);
    }
    const reference = vessels.find((v) => v.name === data.reference);
    let frame = null;
    if (reference && reference.state) {
      const r = new THREE.Vector3(...reference.state.pos);
      const vel = stateVelocity(reference, now);
      const radial = r.clone().normalize();
      const cross = new THREE.Vector3().crossVectors(r, vel).normalize();
      const along = new THREE.Vector3().crossVectors(cross, radial);
      frame = { r, radial, cross, along };
    }
    const bodies = [];
    for (const v of vessels) {
      if (!v.body.visible) continue;
      const b = { name: v.name, screen: v.screen };
      if (frame) {
        const d = new THREE.Vector3(...v.state.pos).sub(frame.r);
        b.along = d.dot(frame.along);
        b.radial = d.dot(frame.radial);
        b.cross = d.dot(frame.cross);
      }
      bodies.push(b);
    }
    const box = renderer.domElement.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    $("selftest").textContent = JSON.stringify({
      errors: window.replayErrors,
      webgl: !!gl && !gl.isContextLost() && (typeof WebGL2RenderingContext !== "undefined" && gl instanceof WebGL2RenderingContext || gl instanceof WebGLRenderingContext),
      legend: Array.from(document.querySelectorAll("#legend .name"), (n) => n.textContent),
      time: now,
      reference: data.reference,
      following: following ? following.name : null,
      bodies,
      readout,
      scale,
      timeline,
      canvas: {
        width: w,
        height: h,
        box: { width: box.width * ratio, height: box.height * ratio },
        aspect: camera.aspect,
        drawn: drawn / (w * h),
        colours: seen.size,
      },
    });
  }

  // The velocity of the cubic between two samples, for the test's frame.
  function stateVelocity(v, t) {
    const p = v.points;
    if (p.length < 2) return new THREE.Vector3(p[0][4], p[0][5], p[0][6]);
    const i = Math.min(segment(p, t), p.length - 2);
    const a = p[i], b = p[i + 1], h = b[0] - a[0];
    if (!(h > 0)) return new THREE.Vector3(a[4], a[5], a[6]);
    const s = Math.min(Math.max((t - a[0]) / h, 0), 1), s2 = s * s;
    const d00 = 6 * s2 - 6 * s, d10 = 3 * s2 - 4 * s + 1, d01 = -6 * s2 + 6 * s, d11 = 3 * s2 - 2 * s;
    const c = [0, 1, 2].map((k) => (d00 * a[1 + k] + d01 * b[1 + k]) / h + d10 * a[4 + k] + d11 * b[4 + k]);
    return new THREE.Vector3(c[0], c[1], c[2]);
  }

  // ---- start ----

  // The page opens as its address says (#t=SECONDS&follow=NAME&distance=M:
  // the time, the vessel followed, none for the body, and the camera's
  // distance; with selftest, the page's own test), or where the first vessel
  // appears, following the reference vessel or the first one. A change of
  // the address's part after # applies at once.
  function openAsAddressSays() {
    const hash = new URLSearchParams(location.hash.slice(1));
    selftesting = hash.has("selftest");
    const reference = vessels.find((v) => v.name === data.reference);
    let start = reference || vessels[0] || null;
    if (hash.has("follow")) start = vessels.find((v) => v.name === hash.get("follow")) || null;
    const t = hash.has("t") ? Number(hash.get("t")) : start ? start.first : t0;
    place(isFinite(t) ? t : t0);
    follow(start, Number(hash.get("distance")) || 0);
  }
  window.addEventListener("hashchange", openAsAddressSays);
  layoutTimeline();
  openAsAddressSays();
  requestAnimationFrame(tick);
})();
