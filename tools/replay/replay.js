// The replay of a run: the body, each vessel's path and each vessel as a
// small cone along its +z axis, turned by its orientation, at the time the
// slider shows. Every number comes from the page's data, the run's track
// thinned as its plot is. Positions between two samples follow the cubic
// that matches both positions and velocities; orientations turn along the
// shortest arc.
"use strict";

(function () {
  const data = JSON.parse(document.getElementById("replay-data").textContent);
  const $ = (id) => document.getElementById(id);

  // A sample: t, position (3), velocity (3), orientation w, x, y, z.
  const vessels = data.vessels.map((v, i) => ({
    ...v,
    index: i,
    first: v.points.length ? v.points[0][0] : Infinity,
    last: v.points.length ? v.points[v.points.length - 1][0] : -Infinity,
  }));
  const t0 = data.t0, t1 = Math.max(data.t1, data.t0 + 1e-9);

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

  // ---- the scene ----

  const view = $("view");
  const renderer = new THREE.WebGLRenderer({ antialias: true, logarithmicDepthBuffer: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.setClearColor(0x05070c);
  view.insertBefore(renderer.domElement, view.firstChild);
  const scene = new THREE.Scene();
  // Everything but the camera sits in `world`, which is moved so that the
  // followed vessel is at the origin: the picture near a vessel 6,771 km
  // from the centre keeps its centimetres.
  const world = new THREE.Group();
  scene.add(world);
  scene.add(new THREE.AmbientLight(0xffffff, 0.55));
  const sun = new THREE.DirectionalLight(0xffffff, 1.6);
  sun.position.set(1, 0.4, 0.6);
  scene.add(sun);

  const camera = new THREE.PerspectiveCamera(50, 1, 0.05, 1e9);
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
    controls.maxDistance = data.radius * 20 + 1e5;
    }

  // The body, its poles on z, with a grid of latitude and longitude.
  const R = data.radius;
  const sphere = new THREE.SphereGeometry(R, 128, 64);
  sphere.rotateX(Math.PI / 2);
  world.add(new THREE.Mesh(sphere, new THREE.MeshLambertMaterial({ color: 0x2a5d8f })));
  {
    const grid = [];
    const r = R * 1.0005;
    for (let lat = -75; lat <= 75; lat += 15) {
      const c = Math.cos(lat * Math.PI / 180), z = Math.sin(lat * Math.PI / 180);
      for (let k = 0; k < 96; k++) {
        const a = (k / 96) * 2 * Math.PI, b = ((k + 1) / 96) * 2 * Math.PI;
        grid.push(r * c * Math.cos(a), r * c * Math.sin(a), r * z, r * c * Math.cos(b), r * c * Math.sin(b), r * z);
      }
    }
    for (let lon = 0; lon < 360; lon += 15) {
      const o = lon * Math.PI / 180;
      for (let k = 0; k < 48; k++) {
        const a = -Math.PI / 2 + (k / 48) * Math.PI, b = -Math.PI / 2 + ((k + 1) / 48) * Math.PI;
        grid.push(r * Math.cos(a) * Math.cos(o), r * Math.cos(a) * Math.sin(o), r * Math.sin(a),
                  r * Math.cos(b) * Math.cos(o), r * Math.cos(b) * Math.sin(o), r * Math.sin(b));
      }
    }
    const g = new THREE.BufferGeometry();
    g.setAttribute("position", new THREE.Float32BufferAttribute(grid, 3));
    world.add(new THREE.LineSegments(g, new THREE.LineBasicMaterial({ color: 0x6f9bc4, transparent: true, opacity: 0.35 })));
  }

  // Each vessel: its path, and a cone of its size pointing along its +z.
  for (const v of vessels) {
    const path = new THREE.BufferGeometry();
    path.setAttribute("position", new THREE.Float32BufferAttribute(v.points.flatMap((p) => [p[1], p[2], p[3]]), 3));
    v.path = new THREE.Line(path, new THREE.LineBasicMaterial({ color: v.colour }));
    world.add(v.path);
    const size = v.size > 0 ? v.size : 1;
    const cone = new THREE.ConeGeometry(size / 4, size, 24);
    cone.rotateX(Math.PI / 2);  // its apex from +y to +z: the vessel's forward axis
    v.body = new THREE.Mesh(cone, new THREE.MeshLambertMaterial({ color: v.colour }));
    v.body.name = v.name;
    v.body.visible = false;
    world.add(v.body);
    const label = document.createElement("div");
    label.className = "label";
    label.textContent = v.name;
    $("labels").appendChild(label);
    v.label = label;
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
    const readout = "t = " + now.toFixed(1) + " s";
    $("readout").textContent = readout;
    $("clock").textContent = readout + (following ? "  following " + following.name : "");
  }

  function follow(v, distance) {
    following = v;
    for (const li of $("legend").children) li.classList.toggle("following", v && li.dataset.index == v.index);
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

  const v3 = new THREE.Vector3();
  function draw() {
    const w = view.clientWidth || 800, h = view.clientHeight || 500;
    if (renderer.domElement.width !== Math.floor(w * renderer.getPixelRatio())) {
      renderer.setSize(w, h, false);
      camera.aspect = w / h;
      camera.updateProjectionMatrix();
    }
    renderer.render(scene, camera);
    for (const v of vessels) {
      if (!v.body.visible) { v.label.style.display = "none"; continue; }
      v.body.getWorldPosition(v3);
      v3.project(camera);
      const visible = v3.z > -1 && v3.z < 1 && Math.abs(v3.x) < 1.2 && Math.abs(v3.y) < 1.2;
      v.label.style.display = visible ? "" : "none";
      v.label.style.left = ((v3.x + 1) / 2) * w + "px";
      v.label.style.top = ((1 - v3.y) / 2) * h + "px";
    }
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
  $("speed").value = String(speeds.reduce((a, b) => (Math.abs(b - (t1 - t0) / 60) < Math.abs(a - (t1 - t0) / 60) ? b : a)));
  $("play").addEventListener("click", () => {
    playing = !playing;
    if (playing && now >= t1) place(t0);
    $("play").textContent = playing ? "Pause" : "Play";
    last = performance.now();
  });
  const slider = $("time");
  slider.min = String(t0);
  slider.max = String(t1);
  slider.addEventListener("input", () => { place(Number(slider.value)); draw(); });
  window.addEventListener("resize", draw);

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

  // The events, on the timeline and in the list.
  const colours = { created: "#2b8a3e", split: "#e67700", deleted: "#868e96", touchdown: "#c92a2a", attached: "#1971c2", detached: "#1971c2" };
  for (const e of data.events) {
    const mark = document.createElement("div");
    mark.className = "mark";
    mark.style.left = ((e.t - t0) / (t1 - t0)) * 100 + "%";
    mark.style.background = colours[e.kind] || "#444";
    mark.title = e.text + " (t = " + e.t.toFixed(1) + " s)";
    mark.addEventListener("click", () => { place(e.t); draw(); });
    $("marks").appendChild(mark);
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

  // ---- start ----

  // The page opens as its address says (#t=SECONDS&follow=NAME&distance=M:
  // the time, the vessel followed, none for the body, and the camera's
  // distance), or where the first vessel appears, following the reference
  // vessel or the first one.
  const hash = new URLSearchParams(location.hash.slice(1));
  const reference = vessels.find((v) => v.name === data.reference);
  let start = reference || vessels[0] || null;
  if (hash.has("follow")) start = vessels.find((v) => v.name === hash.get("follow")) || null;
  place(hash.has("t") ? Number(hash.get("t")) : start ? start.first : t0);
  follow(start, Number(hash.get("distance")) || 0);
  requestAnimationFrame(tick);

  // ---- the page's own test: #selftest&t=SECONDS ----
  // Shows the scene at that time and writes what it holds into #selftest:
  // the script errors, whether WebGL draws, the names the legend lists, each
  // vessel body in the scene with its offset from the reference vessel in
  // the reference's orbital frame, and how much of the canvas is drawn.
  if (hash.has("selftest")) {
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
    const bodies = [];
    let frame = null;
    if (reference && reference.state) {
      const i = Math.min(segment(reference.points, now), reference.points.length - 2);
      const a = reference.points[Math.max(i, 0)];
      const r = new THREE.Vector3(...reference.state.pos);
      const vel = stateVelocity(reference, now) || new THREE.Vector3(a[4], a[5], a[6]);
      const radial = r.clone().normalize();
      const cross = new THREE.Vector3().crossVectors(r, vel).normalize();
      const along = new THREE.Vector3().crossVectors(cross, radial);
      frame = { r, radial, cross, along };
    }
    scene.traverse((o) => {
      if (!o.isMesh || !o.name || !o.visible) return;
      o.getWorldPosition(v3);
      const p = new THREE.Vector3(v3.x + origin[0], v3.y + origin[1], v3.z + origin[2]);
      const b = { name: o.name };
      if (frame) {
        const d = p.clone().sub(frame.r);
        b.along = d.dot(frame.along);
        b.radial = d.dot(frame.radial);
        b.cross = d.dot(frame.cross);
      }
      bodies.push(b);
    });
    $("selftest").textContent = JSON.stringify({
      errors: window.replayErrors,
      webgl: !!gl && !gl.isContextLost() && (typeof WebGL2RenderingContext !== "undefined" && gl instanceof WebGL2RenderingContext || gl instanceof WebGLRenderingContext),
      legend: Array.from(document.querySelectorAll("#legend .name"), (n) => n.textContent),
      time: now,
      reference: data.reference,
      bodies,
      canvas: { width: w, height: h, drawn: drawn / (w * h), colours: seen.size },
    });
  }

  // The velocity of the cubic between two samples, for the test's frame.
  function stateVelocity(v, t) {
    const p = v.points;
    if (p.length < 2) return null;
    const i = Math.min(segment(p, t), p.length - 2);
    const a = p[i], b = p[i + 1], h = b[0] - a[0];
    if (!(h > 0)) return new THREE.Vector3(a[4], a[5], a[6]);
    const s = Math.min(Math.max((t - a[0]) / h, 0), 1), s2 = s * s;
    const d00 = 6 * s2 - 6 * s, d10 = 3 * s2 - 4 * s + 1, d01 = -6 * s2 + 6 * s, d11 = 3 * s2 - 2 * s;
    const c = [0, 1, 2].map((k) => (d00 * a[1 + k] + d01 * b[1 + k]) / h + d10 * a[4 + k] + d11 * b[4 + k]);
    return new THREE.Vector3(c[0], c[1], c[2]);
  }
})();
