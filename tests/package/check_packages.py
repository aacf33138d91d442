#!/usr/bin/env python3
"""Builds the Debian packages (scripts/package, which also runs lintian) and checks them:
each package holds its files, the desktop entry and metainfo validate, the icons have their
sizes, the library its SONAME, quirnoskf.pc points into /usr, the udev rule marks exactly the
simulated keys' nodes, and the packaged programs, unpacked into a scratch root, find the demo
keys of the packaged simulator.

    tests/package/check_packages.py [--no-build]

--no-build checks the packages already in $QUIRNO_PACKAGE_OUT (default build-pkg/).
"""
import fnmatch
import glob
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
APP = "org.karvel.Karvel"
ARCH = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], check=True,
                      capture_output=True, text=True).stdout.strip()
LIB = "usr/lib/" + ARCH
MAN = "usr/share/man/man1/"
ICONS = "usr/share/icons/hicolor/"

# package -> files it must hold (paths under the root)
EXPECTED = {
    "karvel": ["usr/bin/karvel", "usr/share/applications/%s.desktop" % APP,
               "usr/share/metainfo/%s.metainfo.xml" % APP, ICONS + "scalable/apps/%s.svg" % APP,
               ICONS + "48x48/apps/%s.png" % APP, ICONS + "128x128/apps/%s.png" % APP,
               ICONS + "256x256/apps/%s.png" % APP, MAN + "karvel.1.gz"],
    "karvel-cli": ["usr/bin/karvel-cli", MAN + "karvel-cli.1.gz"],
    "libquirnoskf1": [LIB + "/libquirnoskf.so.1"],
    "libquirnoskf-dev": ["usr/include/quirno/skf.h", "usr/include/quirno/cryptapi.h",
                         LIB + "/libquirnoskf.so", LIB + "/pkgconfig/quirnoskf.pc"],
    "karvel-pkcs11": [LIB + "/pkcs11/libkarvel-pkcs11.so",
                      "usr/share/p11-kit/modules/karvel.module"],
    "karvel-udev": ["usr/lib/udev/rules.d/60-karvel.rules"],
    "quirno-keysim": ["usr/bin/quirno-keysim", MAN + "quirno-keysim.1.gz"],
}

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, **kw)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def udev_rule_lines(path):
    """The rule's assignments of ID_SECURITY_TOKEN as (vendor pattern, model pattern) pairs."""
    pairs, bad = [], []
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if re.search(r'\b(MODE|GROUP|OWNER)\s*:?=', line):
            bad.append(line)
        if 'ENV{ID_SECURITY_TOKEN}="1"' in line:
            vendor = re.search(r'ATTRS\{vendor\}=="([^"]*)"', line)
            model = re.search(r'ATTRS\{model\}=="([^"]*)"', line)
            if vendor and model:
                pairs.append((vendor.group(1), model.group(1)))
            else:
                bad.append(line)
    check(not bad and pairs, "udev rule: every token line names vendor and model, "
          "no mode, group or owner changes %r" % bad)
    return pairs


def udev_matches(pattern, sysfs_value):
    # udev compares without the trailing whitespace of the sysfs value unless the pattern has some.
    value = sysfs_value if pattern != pattern.rstrip() else sysfs_value.rstrip()
    return fnmatch.fnmatchcase(value, pattern)


def simulated_keys_check(root, rule):
    env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(root, LIB), QT_QPA_PLATFORM="offscreen")
    for var in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
        env.pop(var, None)
    work = tempfile.mkdtemp(prefix="karvel-pkg-sim.")
    dev = os.path.join(work, "dev")
    sim = subprocess.Popen([os.path.join(root, "usr/bin/quirno-keysim"), "--dir", dev,
                            "sg0=mass2,demo", "sg1=mass1,demo", "sg2=mass0,demo", "sg3=stick"],
                           stdout=subprocess.PIPE, text=True, env=env)
    try:
        ready = sim.stdout.readline().strip()
        check(ready == "ready", "packaged quirno-keysim serves the demo keys")
        if ready != "ready":
            return
        env["QUIRNO_DEV_DIR"] = dev
        env["QUIRNO_LOCK_DIR"] = work
        cli = os.path.join(root, "usr/bin/karvel-cli")

        listed = run([cli, "--json", "list"], env=env, timeout=120)
        labels = []
        if listed.returncode == 0:
            labels = [k.get("label") for k in json.loads(listed.stdout).get("keys", [])]
        check(labels == ["Karvel Demo"] * 3,
              "packaged karvel-cli lists the three demo keys (got %r, %s)" % (labels, listed.stderr.strip()))

        window = run([os.path.join(root, "usr/bin/karvel"), "--list-keys"], env=env, timeout=120)
        check(window.returncode == 0 and len(window.stdout.split()) == 3,
              "packaged karvel finds the three demo keys (%r)" % window.stdout)

        diag = run([cli, "--json", "diagnose"], env=env, timeout=120)
        nodes = json.loads(diag.stdout).get("nodes", []) if diag.stdout.strip() else []
        check(len(nodes) == 4, "karvel-cli diagnose reports the four nodes")
        for node in nodes:
            hits = [p for p in rule if udev_matches(p[0], node["vendor"])
                    and udev_matches(p[1], node["product"])]
            is_key = node["state"] == "key"
            check(len(hits) == (1 if is_key else 0),
                  "udev rule %s %s %r / %r" % ("marks the key" if is_key else "leaves alone",
                                               node["node"], node["vendor"], node["product"]))
    finally:
        sim.terminate()
        sim.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


def main():
    out = os.environ.get("QUIRNO_PACKAGE_OUT", os.path.join(ROOT, "build-pkg"))
    out = os.path.join(ROOT, out) if not os.path.isabs(out) else out
    if "--no-build" not in sys.argv[1:]:
        built = subprocess.run(["bash", os.path.join(ROOT, "scripts/package")])
        if built.returncode != 0:
            print("FAIL scripts/package")
            return 1

    root = tempfile.mkdtemp(prefix="karvel-pkg-root.")
    try:
        for package, files in EXPECTED.items():
            debs = glob.glob(os.path.join(out, "%s_*.deb" % package))
            check(len(debs) == 1, "package %s built" % package)
            if len(debs) != 1:
                continue
            # "-rw-r--r-- root/root 123 2026-12-13 15:33 ./usr/bin/karvel", links with " -> target"
            contents = {re.sub(r" -> .*$", "", line).split(" ./", 1)[-1]
                        for line in run(["dpkg-deb", "-c", debs[0]]).stdout.splitlines()}
            subprocess.run(["dpkg-deb", "-x", debs[0], root], check=True)
            for f in files:
                check(f in contents and os.path.lexists(os.path.join(root, f)),
                      "%s holds /%s" % (package, f))
            if package == "karvel-udev":
                control = os.path.join(root, "DEBIAN-udev")
                subprocess.run(["dpkg-deb", "-e", debs[0], control], check=True)
                post = run(["sh", os.path.join(control, "postinst"), "configure"])
                check(post.returncode == 0, "karvel-udev's postinst runs (%s)" % post.stderr.strip())
                shutil.rmtree(control)

        desktop = os.path.join(root, "usr/share/applications/%s.desktop" % APP)
        metainfo = os.path.join(root, "usr/share/metainfo/%s.metainfo.xml" % APP)
        if os.path.exists(desktop):
            r = run(["desktop-file-validate", desktop])
            check(r.returncode == 0 and not r.stdout.strip(), "desktop-file-validate: " + r.stdout.strip())
        if os.path.exists(metainfo):
            r = run(["appstreamcli", "validate", "--no-net", metainfo])
            check(r.returncode == 0, "appstreamcli validate --no-net: " + r.stdout.strip().splitlines()[-1])
        for size in (48, 128, 256):
            png = os.path.join(root, ICONS, "%dx%d/apps/%s.png" % (size, size, APP))
            if os.path.exists(png):
                check(png_size(png) == (size, size), "icon %s is %dx%d" % (png, size, size))

        lib = os.path.realpath(os.path.join(root, LIB, "libquirnoskf.so.1"))
        if os.path.exists(lib):
            dyn = run(["readelf", "-d", lib]).stdout
            check("Library soname: [libquirnoskf.so.1]" in dyn, "libquirnoskf's SONAME is libquirnoskf.so.1")
        pc = os.path.join(root, LIB, "pkgconfig/quirnoskf.pc")
        if os.path.exists(pc):
            text = open(pc, encoding="utf-8").read()
            check(re.search(r"^prefix=/usr$", text, re.M) and "libdir=${prefix}/lib/%s" % ARCH in text,
                  "quirnoskf.pc points into /usr")

        rule = os.path.join(root, "usr/lib/udev/rules.d/60-karvel.rules")
        if os.path.exists(rule) and os.path.exists(os.path.join(root, "usr/bin/karvel-cli")):
            simulated_keys_check(root, udev_rule_lines(rule))
    finally:
        shutil.rmtree(root, ignore_errors=True)

    if failures:
        print("\n%d check(s) failed" % len(failures))
        return 1
    print("\nthe packages are complete")
    return 0


if __name__ == "__main__":
    sys.exit(main())
