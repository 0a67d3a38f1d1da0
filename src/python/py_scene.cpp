#include "python/py_scene.hpp"

#include <cmath>
#include <string>

#include "number_format.hpp"
#include "python/pickling.hpp"
#include "python/py_material.hpp"
#include "python/py_types.hpp"
#include "scene/scene.hpp"

namespace ombrel::py {

namespace {

using scene::Shape;
using scene::ShapeKind;
using scene::Vec3;

PyTypeObject* class_once(PyTypeObject*& slot, const ClassSpec& spec) {
    if (!slot) slot = create_class(spec);
    return slot;
}

// ---- Shapes ---------------------------------------------------------------------------

// A point: a sequence of three floats.
Vec3 as_vec3(PyObject* o) {
    std::vector<double> v = as_list(o, as_double);
    if (v.size() != 3)
        throw ConversionFailure{"expected a sequence of 3 coordinates (x, y, z), got " + std::to_string(v.size())};
    return {v[0], v[1], v[2]};
}

Ref vec_to_py(Vec3 v) { return tuple_of({to_py(v.x), to_py(v.y), to_py(v.z)}); }

std::string py_repr(const Ref& o) {
    Ref r = Ref::steal(PyObject_Repr(o.get()));
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(r.get(), &n);
    if (!s) throw PythonError{};
    return std::string(s, static_cast<std::size_t>(n));
}

constexpr const char* kAxes[] = {"x", "y", "z"};

struct Parameter {
    const char* name;
    int field;  // 0: a, 1: b, 2: r1, 3: r2, 4: axis
};

struct KindInfo {
    ShapeKind kind;
    std::vector<Parameter> parameters;
};

const KindInfo& info(ShapeKind kind) {
    static const KindInfo infos[] = {
        {ShapeKind::Point, {{"p", 0}}},
        {ShapeKind::Line, {{"p0", 0}, {"p1", 1}}},
        {ShapeKind::Sphere, {{"center", 0}, {"radius", 3}}},
        {ShapeKind::SphericalShell, {{"center", 0}, {"inner", 2}, {"outer", 3}}},
        {ShapeKind::Box, {{"lo", 0}, {"hi", 1}}},
        {ShapeKind::Cylinder, {{"p0", 0}, {"p1", 1}, {"radius", 3}}},
        {ShapeKind::CylindricalShell, {{"p0", 0}, {"p1", 1}, {"inner", 2}, {"outer", 3}}},
        {ShapeKind::Slab, {{"axis", 4}, {"start", 2}, {"end", 3}}},
    };
    return infos[static_cast<int>(kind)];
}

Ref field_to_py(const Shape& s, int field) {
    switch (field) {
        case 0: return vec_to_py(s.a);
        case 1: return vec_to_py(s.b);
        case 2: return to_py(s.r1);
        case 3: return to_py(s.r2);
        default: return to_py(kAxes[s.axis]);
    }
}

PyTypeObject* shape_type_of(ShapeKind kind);

bool is_shape(PyObject* o) {
    for (int k = 0; k <= static_cast<int>(ShapeKind::Slab); ++k)
        if (Py_TYPE(o) == shape_type_of(static_cast<ShapeKind>(k))) return true;
    return false;
}

Shape& shape_of(PyObject* o) {
    if (!is_shape(o)) fail_conversion(o, "Shape");
    return unbox<Shape>(o);
}

template <ShapeKind K>
PyObject* shape_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        const KindInfo& k = info(K);
        const char* kind_name = scene::kind_name(K);
        std::size_t n = k.parameters.size();
        Ref bound;
        Shape s;
        s.kind = K;
        // Arguments binds up to four names.
        const char* names[4] = {nullptr, nullptr, nullptr, nullptr};
        for (std::size_t i = 0; i < n; ++i) names[i] = k.parameters[i].name;
        std::unique_ptr<Arguments> a;
        switch (n) {
            case 1: a = std::make_unique<Arguments>(kind_name, std::initializer_list<const char*>{names[0]}, 1, args, kwargs); break;
            case 2: a = std::make_unique<Arguments>(kind_name, std::initializer_list<const char*>{names[0], names[1]}, 2, args, kwargs); break;
            case 3: a = std::make_unique<Arguments>(kind_name, std::initializer_list<const char*>{names[0], names[1], names[2]}, 3, args, kwargs); break;
            default: a = std::make_unique<Arguments>(kind_name, std::initializer_list<const char*>{names[0], names[1], names[2], names[3]}, 4, args, kwargs); break;
        }
        for (std::size_t i = 0; i < n; ++i) {
            switch (k.parameters[i].field) {
                case 0: s.a = a->convert(i, as_vec3); break;
                case 1: s.b = a->convert(i, as_vec3); break;
                case 2: s.r1 = a->to_double(i); break;
                case 3: s.r2 = a->to_double(i); break;
                default: {
                    const std::string axis = a->to_string(i);
                    if (axis == "x") s.axis = 0;
                    else if (axis == "y") s.axis = 1;
                    else if (axis == "z") s.axis = 2;
                    else raise(PyExc_ValueError, "axis must be 'x', 'y' or 'z', got '" + axis + "'");
                }
            }
        }
        if (std::optional<std::string> problem = scene::check(s)) raise(PyExc_ValueError, *problem);
        return box(type, s).release();
    });
}

PyObject* shape_field(PyObject* self, void* closure) {
    return guard([&] {
        return field_to_py(unbox<Shape>(self), static_cast<int>(reinterpret_cast<std::intptr_t>(closure))).release();
    });
}

Ref shape_args(const Shape& s) {
    const KindInfo& k = info(s.kind);
    Ref args = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(k.parameters.size())));
    for (std::size_t i = 0; i < k.parameters.size(); ++i)
        PyTuple_SET_ITEM(args.get(), static_cast<Py_ssize_t>(i), field_to_py(s, k.parameters[i].field).release());
    return args;
}

std::string shape_text(const Shape& s) {
    const KindInfo& k = info(s.kind);
    std::string out = std::string(scene::kind_name(s.kind)) + "(";
    for (std::size_t i = 0; i < k.parameters.size(); ++i) {
        if (i) out += ", ";
        out += std::string(k.parameters[i].name) + "=" + py_repr(field_to_py(s, k.parameters[i].field));
    }
    return out + ")";
}

PyObject* shape_repr(PyObject* self) {
    return guard([&] { return to_py(shape_text(unbox<Shape>(self))).release(); });
}

PyObject* shape_reduce(PyObject* self, PyObject*) {
    return guard([&] { return reduce_value(class_object(Py_TYPE(self)), shape_args(unbox<Shape>(self))).release(); });
}

Ref shape_key(PyObject* self) {
    const Shape& s = unbox<Shape>(self);
    return tuple_of({to_py(scene::kind_name(s.kind)), shape_args(s)});
}

PyObject* shape_measure(PyObject* self, void*) {
    return guard([&] { return to_py(scene::measure(unbox<Shape>(self))).release(); });
}

PyMethodDef shape_methods[] = {
    {"__reduce__", shape_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

Ref wrap_shape(const Shape& s) {
    PyTypeObject* type = shape_type_of(s.kind);
    if (!type) throw PythonError{};
    return box(type, s);
}

template <ShapeKind K>
std::vector<PyGetSetDef>& shape_getset() {
    static std::vector<PyGetSetDef> defs = [] {
        std::vector<PyGetSetDef> out;
        for (const Parameter& p : info(K).parameters)
            out.push_back({p.name, shape_field, nullptr, nullptr, reinterpret_cast<void*>(static_cast<std::intptr_t>(p.field))});
        out.push_back({"measure", shape_measure, nullptr,
                       "Volume in cm3 of a solid, length in cm of a line, 1 for a point (inf for a slab).", nullptr});
        out.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
        return out;
    }();
    return defs;
}

PyTypeObject* shape_slots[8] = {};

template <ShapeKind K>
PyTypeObject* make_shape_type(const char* doc) {
    return class_once(shape_slots[static_cast<int>(K)], ClassSpec{
        .name = scene::kind_name(K),
        .doc = doc,
        .methods = shape_methods,
        .getset = shape_getset<K>().data(),
        .new_fn = shape_new<K>,
        .repr = shape_repr,
        .richcompare = compare_values<Shape>,
        .hash = hash_by_key<shape_key>,
        .dealloc = dealloc_boxed<Shape>,
        .basicsize = sizeof(Boxed<Shape>),
    });
}

// ---- SceneDose ------------------------------------------------------------------------

struct DoseValue {
    scene::PointDose d;
    bool operator==(const DoseValue&) const = default;
};

PyTypeObject* scene_dose_slot = nullptr;

Ref lines_to_py(const std::vector<scene::LineDose>& lines) {
    return to_py_list(lines, [](const scene::LineDose& l) {
        return tuple_of({to_py(l.energy_ev), to_py(l.uncollided), to_py(l.dose)});
    });
}

Ref wrap_dose(scene::PointDose d) {
    PyTypeObject* type = scene_dose_type();
    if (!type) throw PythonError{};
    return box(type, DoseValue{std::move(d)});
}

PyObject* dose_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("SceneDose", {"point", "dose", "uncollided_dose", "relative_error", "lines"}, 5, args, kwargs);
        scene::PointDose d;
        d.point = a.convert(0, as_vec3);
        d.dose = a.to_double(1);
        d.uncollided = a.to_double(2);
        d.relative_error = a.to_double(3);
        d.lines = a.to_list(4, [](PyObject* o) {
            std::vector<double> v = as_list(o, as_double);
            if (v.size() != 3) throw ConversionFailure{"each line is (energy_ev, uncollided_dose, dose)"};
            return scene::LineDose{v[0], v[1], v[2]};
        });
        return box(type, DoseValue{std::move(d)}).release();
    });
}

template <double scene::PointDose::*field>
PyObject* dose_field(PyObject* self, void*) {
    return guard([&] { return to_py(unbox<DoseValue>(self).d.*field).release(); });
}

PyObject* dose_point(PyObject* self, void*) {
    return guard([&] { return vec_to_py(unbox<DoseValue>(self).d.point).release(); });
}

PyObject* dose_lines(PyObject* self, void*) {
    return guard([&] { return lines_to_py(unbox<DoseValue>(self).d.lines).release(); });
}

Ref dose_args(PyObject* self) {
    const scene::PointDose& d = unbox<DoseValue>(self).d;
    return tuple_of({vec_to_py(d.point), to_py(d.dose), to_py(d.uncollided), to_py(d.relative_error),
                     lines_to_py(d.lines)});
}

PyObject* dose_reduce(PyObject* self, PyObject*) {
    return guard([&] { return reduce_value(class_object(Py_TYPE(self)), dose_args(self)).release(); });
}

Ref dose_key(PyObject* self) {
    const scene::PointDose& d = unbox<DoseValue>(self).d;
    Ref lines = Ref::steal(PyList_AsTuple(lines_to_py(d.lines).get()));
    return tuple_of({vec_to_py(d.point), to_py(d.dose), to_py(d.uncollided), to_py(d.relative_error), lines});
}

PyObject* dose_repr(PyObject* self) {
    return guard([&] {
        const scene::PointDose& d = unbox<DoseValue>(self).d;
        return to_py("SceneDose(point=" + py_repr(vec_to_py(d.point)) + ", dose=" + py_repr(to_py(d.dose)) +
                     ", uncollided_dose=" + py_repr(to_py(d.uncollided)) + ", relative_error=" +
                     py_repr(to_py(d.relative_error)) + ", lines=" + py_repr(lines_to_py(d.lines)) + ")")
            .release();
    });
}

PyGetSetDef dose_getset[] = {
    {"point", dose_point, nullptr, "The detector point (x, y, z) in cm.", nullptr},
    {"dose", dose_field<&scene::PointDose::dose>, nullptr,
     "The response with buildup, per second for the strengths given (Sv/s, Gy/s or R/s).", nullptr},
    {"uncollided_dose", dose_field<&scene::PointDose::uncollided>, nullptr,
     "The response of the uncollided flux alone (no buildup), per second.", nullptr},
    {"relative_error", dose_field<&scene::PointDose::relative_error>, nullptr,
     "The integration's own estimate of its relative error in `dose`.", nullptr},
    {"lines", dose_lines, nullptr,
     "Per source energy: (energy_ev, uncollided_dose, dose), in the order the sources give them.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef dose_methods[] = {
    {"__reduce__", dose_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---- Scene ----------------------------------------------------------------------------

PyTypeObject* scene_slot = nullptr;

std::string body_name(const scene::Scene& sc, std::size_t i) {
    const scene::Body& b = sc.bodies[i];
    std::size_t nth = 0;
    for (std::size_t k = 0; k < i; ++k) nth += sc.bodies[k].is_source == b.is_source;
    return std::string(b.is_source ? "source " : "shield ") + std::to_string(nth) + " " + shape_text(b.shape);
}

std::optional<types::Layer> material_argument(const Arguments& a, std::size_t i) {
    std::optional<material::Material> m = a.optional(i, [](PyObject* o) -> material::Material { return material_of(o); });
    if (!m) return std::nullopt;
    types::Layer layer(1.0, std::move(*m));
    if (!layer.expansion().ok()) raise_calc_error(layer.expansion().error());
    return layer;
}

void add_body(scene::Scene& sc, scene::Body body) {
    if (std::optional<std::size_t> other = scene::overlapping(sc, body.shape))
        raise(PyExc_ValueError, shape_text(body.shape) + " overlaps " + body_name(sc, *other) +
                                    " (bodies may touch but not share a volume)");
    sc.bodies.push_back(std::move(body));
}

PyObject* scene_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("Scene", {"filler"}, 0, args, kwargs);
        scene::Scene sc;
        sc.filler = material_argument(a, 0);
        return box(type, std::move(sc)).release();
    });
}

PyObject* scene_add_shield(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("add_shield", {"shape", "material"}, 1, args, kwargs);
        scene::Body body;
        body.shape = a.convert(0, [](PyObject* o) { return shape_of(o); });
        if (!scene::is_solid(body.shape))
            raise(PyExc_ValueError, "shape: a shield must be a solid, got " + shape_text(body.shape));
        body.material = material_argument(a, 1);
        ExclusiveBorrow borrow(borrow_flag<scene::Scene>(self));
        add_body(unbox<scene::Scene>(self), std::move(body));
        return none().release();
    });
}

types::Source source_argument(PyObject* o) {
    if (Py_TYPE(o) == source_type()) return source_of(o);
    // A radionuclide or a mixture: its photon source.
    Ref attr = Ref::steal_or_null(PyObject_GetAttrString(o, "source"));
    if (attr && Py_TYPE(attr.get()) == source_type()) return source_of(attr.get());
    if (!attr) PyErr_Clear();
    fail_conversion(o, "Source");
}

PyObject* scene_add_source(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("add_source", {"shape", "source", "strength", "material"}, 3, args, kwargs);
        scene::Body body;
        body.is_source = true;
        body.shape = a.convert(0, [](PyObject* o) { return shape_of(o); });
        body.source = a.convert(1, source_argument);
        body.strength = a.to_double(2);
        body.material = material_argument(a, 3);
        if (!scene::is_finite(body.shape))
            raise(PyExc_ValueError, "shape: a source must be finite, got " + shape_text(body.shape));
        if (!(body.strength > 0.0) || !std::isfinite(body.strength))
            raise(PyExc_ValueError, "strength must be finite and > 0 (particles per second), got " +
                                        format_plain(body.strength));
        const double measure = scene::measure(body.shape);
        if (!(measure > 0.0) || !std::isfinite(measure))
            raise(PyExc_ValueError, "shape: the " + std::string(scene::is_solid(body.shape) ? "volume" : "length") +
                                        " of " + shape_text(body.shape) + " comes out as " + format_plain(measure) +
                                        ", which no finite positive double holds");
        if (body.material && !scene::is_solid(body.shape))
            raise(PyExc_ValueError, "material: a " + std::string(scene::kind_name(body.shape.kind)) +
                                        " source has no volume to fill");
        ExclusiveBorrow borrow(borrow_flag<scene::Scene>(self));
        add_body(unbox<scene::Scene>(self), std::move(body));
        return none().release();
    });
}

constexpr const char* kResponses[] = {"AP", "PA", "RLAT", "LLAT", "ROT", "ISO", "air kerma", "H*(10)", "exposure"};

std::vector<Vec3> points_argument(const Arguments& a, std::size_t i) {
    std::vector<std::vector<double>> raw =
        a.to_list(i, [](PyObject* o) { return as_list(o, as_double); });
    std::vector<Vec3> out;
    for (std::size_t k = 0; k < raw.size(); ++k) {
        if (raw[k].size() != 3)
            raise(PyExc_ValueError, "points must be a sequence of (x, y, z) points; points[" + std::to_string(k) +
                                        "] has " + std::to_string(raw[k].size()) + " coordinates");
        const Vec3 p{raw[k][0], raw[k][1], raw[k][2]};
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            raise(PyExc_ValueError, "points[" + std::to_string(k) + "] must have finite coordinates, got (" +
                                        format_plain(p.x) + ", " + format_plain(p.y) + ", " + format_plain(p.z) + ")");
        out.push_back(p);
    }
    return out;
}

PyObject* scene_dose(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        refuse_extra_positional("dose", args, 3);
        Arguments a("dose", {"points", "response", "buildup", "tolerance", "threads"}, 2, args, kwargs);
        const std::vector<Vec3> points = points_argument(a, 0);
        scene::DoseRequest request;
        request.response = a.to_string(1);
        bool known = false;
        for (const char* r : kResponses) known = known || request.response == r;
        if (!known) {
            std::string names;
            for (const char* r : kResponses) names += (names.empty() ? "'" : ", '") + std::string(r) + "'";
            raise(PyExc_ValueError, "unknown response '" + request.response + "': expected one of " + names);
        }
        if (std::optional<types::BuildupModel> b =
                a.optional(2, [](PyObject* o) -> types::BuildupModel { return buildup_model_of(o); }))
            request.buildup = std::move(*b);
        if (a.given(3)) request.tolerance = a.to_double(3);
        if (!(request.tolerance > 0.0 && request.tolerance < 1.0))
            raise(PyExc_ValueError, "tolerance must be in (0, 1), got " + format_plain(request.tolerance));
        if (a.given(4)) {
            const std::size_t t = a.convert(4, as_size);
            if (t < 1 || t > 1024) raise(PyExc_ValueError, "threads must be from 1 to 1024, got " + std::to_string(t));
            request.threads = static_cast<int>(t);
        }
        // A copy: the calculation runs without the interpreter lock, while Python may add bodies.
        scene::Scene sc;
        {
            SharedBorrow borrow(borrow_flag<scene::Scene>(self));
            sc = unbox<scene::Scene>(self);
        }
        const bool photon_only = request.response == "air kerma" || request.response == "exposure";
        std::size_t nth = 0;
        for (const scene::Body& b : sc.bodies) {
            if (!b.is_source) continue;
            if (photon_only && b.source.particle != types::Particle::Photon)
                raise(PyExc_ValueError, "response '" + request.response + "' is for photons; source " +
                                            std::to_string(nth) + " emits neutrons (H*(10) and the ICRP-116 "
                                            "geometries take neutrons)");
            ++nth;
        }
        std::vector<scene::PointDose> results =
            unwrap(without_gil([&] { return scene::dose(sc, points, request); }));
        return to_py_list(results, [](const scene::PointDose& d) { return wrap_dose(d); }).release();
    });
}

Ref body_to_py(const scene::Body& b) {
    Ref material = none();
    if (b.material) {
        PyTypeObject* type = material_type();
        if (!type) throw PythonError{};
        material = box(type, *b.material->material());
    }
    if (!b.is_source) return tuple_of({wrap_shape(b.shape), material});
    PyTypeObject* st = source_type();
    if (!st) throw PythonError{};
    return tuple_of({wrap_shape(b.shape), box(st, b.source), to_py(b.strength), material});
}

template <bool Sources>
PyObject* scene_bodies(PyObject* self, void*) {
    return guard([&] {
        const scene::Scene& sc = unbox<scene::Scene>(self);
        std::vector<const scene::Body*> chosen;
        for (const scene::Body& b : sc.bodies)
            if (b.is_source == Sources) chosen.push_back(&b);
        return to_py_list(chosen, [](const scene::Body* b) { return body_to_py(*b); }).release();
    });
}

PyObject* scene_filler(PyObject* self, void*) {
    return guard([&] {
        const scene::Scene& sc = unbox<scene::Scene>(self);
        if (!sc.filler) return none().release();
        PyTypeObject* type = material_type();
        if (!type) throw PythonError{};
        return box(type, *sc.filler->material()).release();
    });
}

// Rebuilt by adding the bodies again in their order.
PyObject* scene_restore(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("_restore", {"filler", "bodies"}, 2, args, kwargs);
        PyTypeObject* type = scene_type();
        if (!type) throw PythonError{};
        scene::Scene sc;
        sc.filler = material_argument(a, 0);
        Ref obj = box(type, std::move(sc));
        Ref bodies = Ref::borrow(a.get(1));
        const Py_ssize_t n = PySequence_Size(bodies.get());
        if (n < 0) throw PythonError{};
        Ref add_shield = Ref::steal(PyObject_GetAttrString(obj.get(), "add_shield"));
        Ref add_source = Ref::steal(PyObject_GetAttrString(obj.get(), "add_source"));
        for (Py_ssize_t i = 0; i < n; ++i) {
            Ref item = Ref::steal(PySequence_GetItem(bodies.get(), i));
            Ref call_args = Ref::steal(PySequence_Tuple(item.get()));
            const bool source = PyTuple_GET_SIZE(call_args.get()) == 4;
            Ref r = Ref::steal(PyObject_Call((source ? add_source : add_shield).get(), call_args.get(), nullptr));
        }
        return obj.release();
    });
}

PyObject* scene_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        const scene::Scene& sc = unbox<scene::Scene>(self);
        Ref filler = Ref::steal(scene_filler(self, nullptr));
        Ref bodies = to_py_list(sc.bodies, [](const scene::Body& b) { return body_to_py(b); });
        return reduce_value(class_attribute(Py_TYPE(self), "_restore"), tuple_of({filler, bodies})).release();
    });
}

PyObject* scene_repr(PyObject* self) {
    return guard([&] {
        const scene::Scene& sc = unbox<scene::Scene>(self);
        std::size_t shields = 0, sources = 0;
        for (const scene::Body& b : sc.bodies) (b.is_source ? sources : shields)++;
        return to_py("<Scene: " + std::string(sc.filler ? "filled" : "void") + ", " + std::to_string(shields) +
                     " shield(s), " + std::to_string(sources) + " source(s)>")
            .release();
    });
}

PyMethodDef scene_methods[] = {
    {"add_shield", as_method(scene_add_shield), kVarargsKeywords,
     "add_shield($self, shape, material=None)\n--\n\n"
     "Add a shield: a solid shape filled with a Material (None: a void cavity in the filler).\n"
     "A body that shares a volume with one already there raises ValueError naming both."},
    {"add_source", as_method(scene_add_source), kVarargsKeywords,
     "add_source($self, shape, source, strength, material=None)\n--\n\n"
     "Add a source: `source` (a Source, or a Radionuclide or RadionuclideMixture, whose\n"
     "`source` is taken) emitting `strength` particles per second spread uniformly over the\n"
     "shape (a Point, a Line or a finite solid). A solid source with a material also\n"
     "attenuates, as a shield does."},
    {"dose", as_method(scene_dose), kVarargsKeywords,
     "dose($self, points, response, buildup=None, *, tolerance=0.001, threads=1)\n--\n\n"
     "The dose rate at each point (a sequence of (x, y, z) in cm): a list of SceneDose.\n\n"
     "response: an ICRP-116 geometry (\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", \"ISO\";\n"
     "effective dose, Sv), \"air kerma\" (Gy, photons, ICRP-74 air kerma per fluence),\n"
     "\"H*(10)\" (Sv, ambient dose equivalent, ICRP-74, photons and neutrons) or \"exposure\"\n"
     "(roentgen: air kerma / 0.00876 Gy/R, photons).\n\n"
     "Along every ray from a source point to the detector the attenuation is exact (the chords\n"
     "of every body crossed); the buildup factor is the model's along that ray: BuildupModel.gp\n"
     "(material) that material's factor at the ray's depth in mean free paths, BuildupModel.gp()\n"
     "Broder's rule over the materials crossed, in order from the source, the analytic forms at\n"
     "the ray's optical thickness. Volume sources are integrated in directions seen from the\n"
     "detector (no 1/r^2 singularity: a detector on or in a source converges), adaptively to the\n"
     "relative `tolerance` of each source's dose; `threads` share the points among threads.\n"
     "The calculation runs without the interpreter lock."},
    {"_restore", as_method(scene_restore), kStaticVarargsKeywords, nullptr},
    {"__reduce__", scene_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef scene_getset[] = {
    {"filler", scene_filler, nullptr, "The Material filling the space around the bodies (None: void).", nullptr},
    {"shields", scene_bodies<false>, nullptr, "The shields in the order added: (shape, material) pairs.", nullptr},
    {"sources", scene_bodies<true>, nullptr,
     "The sources in the order added: (shape, source, strength, material) tuples.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject* shape_type_of(ShapeKind kind) {
    switch (kind) {
        case ShapeKind::Point: return point_type();
        case ShapeKind::Line: return line_type();
        case ShapeKind::Sphere: return sphere_type();
        case ShapeKind::SphericalShell: return spherical_shell_type();
        case ShapeKind::Box: return box_type();
        case ShapeKind::Cylinder: return cylinder_type();
        case ShapeKind::CylindricalShell: return cylindrical_shell_type();
        case ShapeKind::Slab: return slab_type();
    }
    return nullptr;
}

}  // namespace

PyTypeObject* point_type() {
    return make_shape_type<ShapeKind::Point>("Point(p)\n--\n\nA point (x, y, z) in cm: a point source.");
}
PyTypeObject* line_type() {
    return make_shape_type<ShapeKind::Line>("Line(p0, p1)\n--\n\nA straight line from p0 to p1 (cm): a line source.");
}
PyTypeObject* sphere_type() {
    return make_shape_type<ShapeKind::Sphere>("Sphere(center, radius)\n--\n\nA solid sphere (cm).");
}
PyTypeObject* spherical_shell_type() {
    return make_shape_type<ShapeKind::SphericalShell>(
        "SphericalShell(center, inner, outer)\n--\n\nThe shell between two concentric spheres, radii inner < outer (cm).");
}
PyTypeObject* box_type() {
    return make_shape_type<ShapeKind::Box>("Box(lo, hi)\n--\n\nAn axis-aligned box between corners lo < hi (cm).");
}
PyTypeObject* cylinder_type() {
    return make_shape_type<ShapeKind::Cylinder>(
        "Cylinder(p0, p1, radius)\n--\n\nA capped cylinder about the axis from p0 to p1, any direction (cm).");
}
PyTypeObject* cylindrical_shell_type() {
    return make_shape_type<ShapeKind::CylindricalShell>(
        "CylindricalShell(p0, p1, inner, outer)\n--\n\n"
        "A capped annulus about the axis from p0 to p1, radii inner < outer (cm).");
}
PyTypeObject* slab_type() {
    return make_shape_type<ShapeKind::Slab>(
        "Slab(axis, start, end)\n--\n\n"
        "The slab start <= axis <= end (axis \"x\", \"y\" or \"z\"; cm), infinite in the other two directions.");
}

PyTypeObject* scene_type() {
    return class_once(scene_slot, ClassSpec{
        .name = "Scene",
        .doc = "Scene(filler=None)\n--\n\n"
               "A shielding scene: shields and sources of simple shapes in a space that is void or\n"
               "filled with the Material `filler` (air, water). Add bodies with add_shield and\n"
               "add_source; ask for dose rates anywhere with dose.",
        .methods = scene_methods,
        .getset = scene_getset,
        .new_fn = scene_new,
        .repr = scene_repr,
        .hash = PyObject_HashNotImplemented,
        .dealloc = dealloc_boxed<scene::Scene>,
        .basicsize = sizeof(Boxed<scene::Scene>),
    });
}

PyTypeObject* scene_dose_type() {
    return class_once(scene_dose_slot, ClassSpec{
        .name = "SceneDose",
        .doc = "SceneDose(point, dose, uncollided_dose, relative_error, lines)\n--\n\n"
               "The dose rate of a scene at one point (Scene.dose).",
        .methods = dose_methods,
        .getset = dose_getset,
        .new_fn = dose_new,
        .repr = dose_repr,
        .richcompare = compare_values<DoseValue>,
        .hash = hash_by_key<dose_key>,
        .dealloc = dealloc_boxed<DoseValue>,
        .basicsize = sizeof(Boxed<DoseValue>),
    });
}

}  // namespace ombrel::py
