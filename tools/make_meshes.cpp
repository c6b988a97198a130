// Writes the bundled 3D objects (install/obj) as OBJ files the 3D node reads: triangles only,
// each corner with a position, a texture and a normal index ("f 1/1/1 2/2/2 3/3/3"),
// positions within -1..1, unit normals pointing outward, texture coordinates in 0..1, and
// every face wound counter-clockwise seen from outside (so "Cull On" shows the outside). Each
// object fits the unit sphere.
//
//   lumagen_make_meshes FOLDER
//
// The output depends only on this program, so a test regenerates the files and compares.
// Numbers are printed with six decimals and a negative zero is printed as zero. The angles go
// through this program's own sine, cosine and arc tangent, built from + - * / and sqrt alone,
// which IEEE 754 rounds the same everywhere: the C library's differ between platforms in the
// last bit, and corners are shared where their numbers are equal, so the count of corners
// would differ with them.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// sin and cos of a: a is reduced to r in -pi/4..pi/4 plus a number of quarter turns, and the
// series of sin r and cos r (to r^17 and r^16) are exact to well below a double's last bit.
void SinCos(double a, double& s, double& c)
{
    const double quarters = std::floor(a / (kPi / 2) + 0.5);
    const double r = a - quarters * (kPi / 2), r2 = r * r;
    double sr = 1, cr = 1;
    for (int k = 8; k >= 1; --k) {
        sr = 1 - r2 / ((2 * k) * (2 * k + 1)) * sr;
        cr = 1 - r2 / ((2 * k - 1) * (2 * k)) * cr;
    }
    sr *= r;
    switch ((static_cast<long long>(quarters) % 4 + 4) % 4) {
    case 0: s = sr, c = cr; break;
    case 1: s = cr, c = -sr; break;
    case 2: s = -sr, c = -cr; break;
    default: s = -cr, c = sr; break;
    }
}
double Sin(double a)
{
    double s, c;
    SinCos(a, s, c);
    return s;
}
double Cos(double a)
{
    double s, c;
    SinCos(a, s, c);
    return c;
}

// atan x: halving the angle twice (tan(a/2) = t / (1 + sqrt(1 + t^2))) brings |x| <= 1 below
// tan(pi/16), where the series to x^29 is exact to well below a double's last bit.
double Atan(double x)
{
    if (std::fabs(x) > 1)
        return (x > 0 ? kPi / 2 : -kPi / 2) - Atan(1 / x);
    for (int i = 0; i < 2; ++i)
        x = x / (1 + std::sqrt(1 + x * x));
    const double x2 = x * x;
    double sum = 0;
    for (int k = 14; k >= 0; --k)
        sum = 1.0 / (2 * k + 1) - x2 * sum;
    return 4 * x * sum;
}
// As std::atan2, signed zeros included.
double Atan2(double y, double x)
{
    if (x > 0)
        return Atan(y / x);
    if (x < 0)
        return std::signbit(y) ? Atan(y / x) - kPi : Atan(y / x) + kPi;
    if (y == 0)
        return std::signbit(x) ? (std::signbit(y) ? -kPi : kPi) : y;
    return y > 0 ? kPi / 2 : -kPi / 2;
}
double Asin(double x) { return Atan2(x, std::sqrt((1 - x) * (1 + x))); }

struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 Unit(V3 a)
{
    const double l = std::sqrt(Dot(a, a));
    return l > 0 ? a * (1.0 / l) : V3{0, 1, 0};
}

struct UV {
    double u = 0, v = 0;
};

// One corner: position, texture coordinate and normal.
struct Corner {
    V3 p;
    UV t;
    V3 n;
};

class Mesh {
public:
    std::string name;
    std::string about;

    Mesh(std::string n, std::string a) : name(std::move(n)), about(std::move(a)) {}

    // A triangle; its corners are put in counter-clockwise order seen from the side its
    // normals point to.
    void Face(Corner a, Corner b, Corner c)
    {
        V3 sum = a.n + b.n + c.n;
        if (Dot(Cross(b.p - a.p, c.p - a.p), sum) < 0)
            std::swap(b, c);
        faces.push_back({Add(a), Add(b), Add(c)});
    }
    // A flat triangle of a convex body around the origin: its normal is the face's own,
    // pointing away from the origin.
    void FlatFace(V3 a, V3 b, V3 c, UV ta, UV tb, UV tc)
    {
        V3 n = Unit(Cross(b - a, c - a));
        if (Dot(n, a + b + c) < 0)
            n = n * -1.0;
        Face({a, ta, n}, {b, tb, n}, {c, tc, n});
    }
    // Scales the positions so the farthest is 1 from the centre: turned any way, the object
    // stays inside the unit sphere, which the node's default view never clips.
    void Fit()
    {
        double m = 0;
        for (const V3& p : positions)
            m = std::max(m, std::sqrt(Dot(p, p)));
        if (m > 0)
            for (V3& p : positions)
                p = p * (1.0 / m);
    }
    std::string Text() const;

private:
    std::vector<V3> positions;
    std::vector<UV> uvs;
    std::vector<V3> normals;
    std::vector<std::array<std::array<size_t, 3>, 3>> faces;

    // Equal corners shared by neighbouring faces are written once.
    std::map<std::array<double, 3>, size_t> positionIndex, uvIndex, normalIndex;

    template <class T>
    static size_t Index(std::vector<T>& list, std::map<std::array<double, 3>, size_t>& index, const T& v,
                        const std::array<double, 3>& key)
    {
        auto it = index.find(key);
        if (it != index.end())
            return it->second;
        list.push_back(v);
        index.emplace(key, list.size());
        return list.size();
    }
    std::array<size_t, 3> Add(const Corner& c)
    {
        const UV t{std::clamp(c.t.u, 0.0, 1.0), std::clamp(c.t.v, 0.0, 1.0)};
        const V3 n = Unit(c.n);
        return {Index(positions, positionIndex, c.p, {c.p.x, c.p.y, c.p.z}), Index(uvs, uvIndex, t, {t.u, t.v, 0}),
                Index(normals, normalIndex, n, {n.x, n.y, n.z})};
    }
};

std::string Num(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    std::string s = buf;
    if (s == "-0.000000")
        s = "0.000000";
    return s;
}

std::string Mesh::Text() const
{
    std::string out = "# " + name + ": " + about + "\n";
    out += "# " + std::to_string(faces.size()) + " triangles; made by tools/make_meshes.cpp\n";
    out += "o " + name + "\n";
    for (const V3& p : positions)
        out += "v " + Num(p.x) + " " + Num(p.y) + " " + Num(p.z) + "\n";
    for (const UV& t : uvs)
        out += "vt " + Num(t.u) + " " + Num(t.v) + "\n";
    for (const V3& n : normals)
        out += "vn " + Num(n.x) + " " + Num(n.y) + " " + Num(n.z) + "\n";
    for (const auto& f : faces) {
        out += "f";
        for (const auto& c : f)
            out += " " + std::to_string(c[0]) + "/" + std::to_string(c[1]) + "/" + std::to_string(c[2]);
        out += "\n";
    }
    return out;
}

// A grid of (cols + 1) x (rows + 1) corners, made into two triangles per cell; `at` gives the
// corner at (u, v) in 0..1.
void Grid(Mesh& m, int cols, int rows, const std::function<Corner(double, double)>& at)
{
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
            const double u0 = double(i) / cols, u1 = double(i + 1) / cols;
            const double v0 = double(j) / rows, v1 = double(j + 1) / rows;
            const Corner a = at(u0, v0), b = at(u1, v0), c = at(u1, v1), d = at(u0, v1);
            m.Face(a, b, c);
            m.Face(a, c, d);
        }
}

V3 Polar(double angle, double radius, double y) { return {radius * Cos(angle), y, radius * Sin(angle)}; }

// ---------------------------------------------------------------------------------------

Mesh Cube()
{
    Mesh m("cube", "a cube with flat faces, each face textured whole");
    // Each face: its normal and two axes in its plane.
    const V3 faces[6][3] = {
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    };
    for (const auto& f : faces) {
        auto at = [&](double s, double t) {
            return Corner{f[0] + f[1] * (2 * s - 1) + f[2] * (2 * t - 1), {s, t}, f[0]};
        };
        Grid(m, 1, 1, at);
    }
    return m;
}

// The twelve corners of an icosahedron (unit length) and its twenty faces.
void Icosahedron(std::vector<V3>& v, std::vector<std::array<int, 3>>& f)
{
    const double g = (1 + std::sqrt(5.0)) / 2;
    v = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0}, {0, -1, g}, {0, 1, g},
         {0, -1, -g}, {0, 1, -g}, {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
    for (V3& p : v)
        p = Unit(p);
    f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
         {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
         {3, 8, 9},  {4, 9, 5},  {2, 4, 11},  {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
}

Mesh IcosahedronMesh()
{
    Mesh m("icosahedron", "twenty flat triangles");
    std::vector<V3> v;
    std::vector<std::array<int, 3>> f;
    Icosahedron(v, f);
    for (const auto& t : f)
        m.FlatFace(v[t[0]], v[t[1]], v[t[2]], {0, 0}, {1, 0}, {0.5, 1});
    return m;
}

// Longitude and latitude of a direction as texture coordinates.
UV SphereUV(V3 n)
{
    return {0.5 + Atan2(n.z, n.x) / (2 * kPi), 0.5 + Asin(std::clamp(n.y, -1.0, 1.0)) / kPi};
}

Mesh Icosphere()
{
    Mesh m("icosphere", "an evenly divided smooth sphere");
    std::vector<V3> v;
    std::vector<std::array<int, 3>> f;
    Icosahedron(v, f);
    std::vector<std::array<V3, 3>> tris;
    for (const auto& t : f)
        tris.push_back({v[t[0]], v[t[1]], v[t[2]]});
    for (int level = 0; level < 3; ++level) {
        std::vector<std::array<V3, 3>> next;
        for (const auto& t : tris) {
            const V3 a = Unit(t[0] + t[1]), b = Unit(t[1] + t[2]), c = Unit(t[2] + t[0]);
            next.push_back({t[0], a, c});
            next.push_back({a, t[1], b});
            next.push_back({c, b, t[2]});
            next.push_back({a, b, c});
        }
        tris.swap(next);
    }
    for (const auto& t : tris) {
        UV uv[3] = {SphereUV(t[0]), SphereUV(t[1]), SphereUV(t[2])};
        // Across the seam the longitudes wrap: move the small ones up to the others.
        const double hi = std::max({uv[0].u, uv[1].u, uv[2].u});
        for (UV& c : uv)
            if (hi - c.u > 0.5)
                c.u = std::min(1.0, c.u + 1.0);
        // At a pole the longitude is undefined: take the face's other corners'.
        for (int i = 0; i < 3; ++i)
            if (std::fabs(t[i].y) > 0.999999)
                uv[i].u = (uv[(i + 1) % 3].u + uv[(i + 2) % 3].u) / 2;
        m.Face({t[0], uv[0], t[0]}, {t[1], uv[1], t[1]}, {t[2], uv[2], t[2]});
    }
    return m;
}

Mesh UVSphere()
{
    Mesh m("sphere", "a smooth sphere of 32 meridians and 16 parallels");
    const int cols = 32, rows = 16;
    auto at = [](double u, double v) {
        const double lat = (v - 0.5) * kPi, lon = u * 2 * kPi;
        const V3 n = Polar(lon, Cos(lat), Sin(lat));
        return Corner{n, {u, v}, n};
    };
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
            const double u0 = double(i) / cols, u1 = double(i + 1) / cols, um = (u0 + u1) / 2;
            const double v0 = double(j) / rows, v1 = double(j + 1) / rows;
            if (j == 0) {
                m.Face(at(um, 0), at(u1, v1), at(u0, v1));
            } else if (j == rows - 1) {
                m.Face(at(u0, v0), at(u1, v0), at(um, 1));
            } else {
                m.Face(at(u0, v0), at(u1, v0), at(u1, v1));
                m.Face(at(u0, v0), at(u1, v1), at(u0, v1));
            }
        }
    return m;
}

Mesh Torus()
{
    Mesh m("torus", "a smooth ring");
    const double R = 0.7, r = 0.3;
    Grid(m, 48, 24, [&](double u, double v) {
        const double a = u * 2 * kPi, b = v * 2 * kPi;
        const V3 centre = Polar(a, R, 0);
        const V3 n = Polar(a, Cos(b), Sin(b));
        return Corner{centre + n * r, {u, v}, n};
    });
    return m;
}

Mesh Cylinder()
{
    Mesh m("cylinder", "a smooth tube closed by two flat discs");
    const int n = 48;
    Grid(m, n, 1, [](double u, double v) {
        const V3 side = Polar(u * 2 * kPi, 1, 0);
        return Corner{Polar(u * 2 * kPi, 1, 2 * v - 1), {u, v}, side};
    });
    for (int i = 0; i < n; ++i) {
        const double a0 = i * 2 * kPi / n, a1 = (i + 1) * 2 * kPi / n;
        for (double y : {-1.0, 1.0}) {
            const V3 up{0, y, 0};
            auto disc = [](double a) { return UV{0.5 + 0.5 * Cos(a), 0.5 + 0.5 * Sin(a)}; };
            m.Face({{0, y, 0}, {0.5, 0.5}, up}, {Polar(a0, 1, y), disc(a0), up}, {Polar(a1, 1, y), disc(a1), up});
        }
    }
    return m;
}

Mesh Cone()
{
    Mesh m("cone", "a smooth cone on a flat disc");
    const int n = 48;
    const double h = 2, r = 1;
    auto sideNormal = [&](double a) { return Unit(Polar(a, h, r)); };
    for (int i = 0; i < n; ++i) {
        const double a0 = i * 2 * kPi / n, a1 = (i + 1) * 2 * kPi / n, am = (a0 + a1) / 2;
        const double u0 = double(i) / n, u1 = double(i + 1) / n;
        m.Face({{0, 1, 0}, {(u0 + u1) / 2, 1}, sideNormal(am)}, {Polar(a0, r, -1), {u0, 0}, sideNormal(a0)},
               {Polar(a1, r, -1), {u1, 0}, sideNormal(a1)});
        const V3 down{0, -1, 0};
        auto disc = [](double a) { return UV{0.5 + 0.5 * Cos(a), 0.5 + 0.5 * Sin(a)}; };
        m.Face({{0, -1, 0}, {0.5, 0.5}, down}, {Polar(a0, r, -1), disc(a0), down}, {Polar(a1, r, -1), disc(a1), down});
    }
    return m;
}

Mesh TorusKnot()
{
    Mesh m("torusknot", "a tube wound twice round and three times through a ring (a trefoil)");
    const double p = 2, q = 3, tube = 0.32;
    auto curve = [&](double t) {
        const double rr = 2 + Cos(q * t);
        return V3{rr * Cos(p * t), Sin(q * t), rr * Sin(p * t)};
    };
    Grid(m, 160, 12, [&](double u, double v) {
        const double t = u * 2 * kPi, e = 1e-4;
        const V3 c = curve(t);
        const V3 d1 = (curve(t + e) - curve(t - e)) * (1 / (2 * e));
        const V3 d2 = (curve(t + e) - c * 2 + curve(t - e)) * (1 / (e * e));
        // The curve's own (Frenet) frame: it closes on itself, as the knot bends everywhere.
        const V3 T = Unit(d1);
        const V3 N = Unit(d2 - T * Dot(d2, T));
        const V3 B = Cross(T, N);
        const double b = v * 2 * kPi;
        const V3 n = N * Cos(b) + B * Sin(b);
        return Corner{c + n * tube, {u, v}, n};
    });
    return m;
}

Mesh Gem()
{
    Mesh m("gem", "a faceted stone: an octagonal table, crown, girdle and pointed pavilion");
    const int g = 16;
    auto ring = [](int count, int k, double radius, double y, double turn) {
        return Polar((k + turn) * 2 * kPi / count, radius, y);
    };
    auto table = [&](int k) { return ring(8, k % 8, 0.55, 0.42, 0.0); };
    auto top = [&](int k) { return ring(g, k % g, 1.0, 0.06, 0.0); };
    auto bottom = [&](int k) { return ring(g, k % g, 1.0, -0.06, 0.0); };
    auto flatUV = [](V3 p) { return UV{0.5 + 0.5 * p.x, 0.5 + 0.5 * p.z}; };
    auto face = [&](V3 a, V3 b, V3 c) { m.FlatFace(a, b, c, flatUV(a), flatUV(b), flatUV(c)); };
    const V3 centre{0, 0.42, 0}, culet{0, -0.95, 0};
    for (int k = 0; k < 8; ++k) {
        face(centre, table(k), table(k + 1));
        face(table(k), top(2 * k), top(2 * k + 1));
        face(table(k), top(2 * k + 1), table(k + 1));
        face(table(k + 1), top(2 * k + 1), top(2 * k + 2));
    }
    for (int k = 0; k < g; ++k) {
        face(top(k), bottom(k), bottom(k + 1));
        face(top(k), bottom(k + 1), top(k + 1));
        face(bottom(k), culet, bottom(k + 1));
    }
    return m;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<Mesh> meshes = {Cube(), IcosahedronMesh(), Icosphere(), UVSphere(), Torus(),
                                      Cylinder(), Cone(), TorusKnot(), Gem()};
    for (Mesh m : meshes) {
        m.Fit();
        const std::string path = folder + "/" + m.name + ".obj";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << m.Text();
        if (!out.flush()) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
