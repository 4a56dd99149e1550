#include "stems/ModelGraphCheck.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>

namespace vt
{
namespace
{
// Constants are followed only while they are this small: shapes and their arithmetic, never weights.
constexpr size_t mostFoldedValues = 4096;
// Subgraphs (If's branches) inside subgraphs: deeper nesting is refused.
constexpr int deepestSubgraph = 8;

bool readVarint (std::string_view data, size_t& pos, uint64_t& value)
{
    value = 0;
    for (int shift = 0; shift < 64; shift += 7)
    {
        if (pos >= data.size())
            return false;
        const auto byte = (uint8_t) data[pos++];
        value |= (uint64_t) (byte & 0x7f) << shift;
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

// One protobuf field: a varint, or the bytes of a fixed-size or length-delimited value.
struct Field
{
    int number = 0;
    int wire = 0;
    uint64_t varint = 0;
    std::string_view bytes;
};

class ProtoReader
{
public:
    explicit ProtoReader (std::string_view message) : data (message) {}

    // False at the end of the message, and on damage, which failed() then tells.
    bool next (Field& field)
    {
        if (pos >= data.size())
            return false;
        uint64_t key = 0;
        if (! readVarint (data, pos, key))
            return fail();
        field = {};
        field.number = (int) (key >> 3);
        field.wire = (int) (key & 7);
        size_t size = 0;
        switch (field.wire)
        {
            case 0:
                return readVarint (data, pos, field.varint) || fail();
            case 1:
                size = 8;
                break;
            case 5:
                size = 4;
                break;
            case 2:
            {
                uint64_t length = 0;
                if (! readVarint (data, pos, length))
                    return fail();
                if (length > data.size() - pos)
                    return fail();
                size = (size_t) length;
                break;
            }
            default:
                return fail();
        }
        if (size > data.size() - pos)
            return fail();
        field.bytes = data.substr (pos, size);
        pos += size;
        return true;
    }

    bool failed() const noexcept { return damaged; }

private:
    bool fail()
    {
        damaged = true;
        return false;
    }

    std::string_view data;
    size_t pos = 0;
    bool damaged = false;
};

// A repeated integer field, packed or not.
bool appendIntegers (const Field& field, std::vector<int64_t>& out)
{
    if (field.wire == 0)
    {
        out.push_back ((int64_t) field.varint);
        return true;
    }
    if (field.wire != 2)
        return false;
    size_t pos = 0;
    while (pos < field.bytes.size())
    {
        uint64_t value = 0;
        if (! readVarint (field.bytes, pos, value))
            return false;
        out.push_back ((int64_t) value);
    }
    return true;
}

// A repeated float field, packed or not.
bool appendFloats (const Field& field, std::vector<double>& out)
{
    if (field.wire != 5 && field.wire != 2)
        return false;
    for (size_t pos = 0; pos + 4 <= field.bytes.size(); pos += 4)
    {
        float value = 0.0f;
        std::memcpy (&value, field.bytes.data() + pos, 4);
        out.push_back (value);
    }
    return field.bytes.size() % 4 == 0;
}

double product (const std::vector<double>& values)
{
    double result = 1.0;
    for (const auto v : values)
        result *= std::max (0.0, v);
    return result;
}

// What is known of one value of the graph: its dimensions, and its contents when it is a small constant.
struct Known
{
    std::optional<std::vector<double>> dims;
    std::optional<std::vector<double>> values;
    bool integral = false;

    double count() const
    {
        if (values)
            return (double) values->size();
        return dims ? product (*dims) : 1.0;
    }
};

enum class DataType { floatType = 1, int32Type = 6, int64Type = 7, doubleType = 11 };

struct Tensor
{
    std::string name;
    Known known;
    bool read = false;
};

Tensor readTensor (std::string_view message)
{
    Tensor tensor;
    std::vector<int64_t> dims, integers;
    std::vector<double> floats;
    std::string_view raw;
    int type = 0;
    ProtoReader reader (message);
    for (Field f; reader.next (f);)
    {
        if (f.number == 1 && ! appendIntegers (f, dims))
            return tensor;
        if (f.number == 2)
            type = (int) f.varint;
        if ((f.number == 5 || f.number == 7) && ! appendIntegers (f, integers))
            return tensor;
        if (f.number == 4 && ! appendFloats (f, floats))
            return tensor;
        if (f.number == 8)
            tensor.name = std::string (f.bytes);
        if (f.number == 9)
            raw = f.bytes;
    }
    if (reader.failed())
        return tensor;

    std::vector<double> dimValues (dims.begin(), dims.end());
    tensor.known.dims = dimValues;
    tensor.known.integral = type == (int) DataType::int32Type || type == (int) DataType::int64Type;
    tensor.read = true;
    const auto count = product (dimValues);
    if (count > (double) mostFoldedValues)
        return tensor;

    std::vector<double> values;
    const auto fromRaw = [&] (auto sample) {
        using T = decltype (sample);
        for (size_t pos = 0; pos + sizeof (T) <= raw.size(); pos += sizeof (T))
        {
            T value {};
            std::memcpy (&value, raw.data() + pos, sizeof (T));
            values.push_back ((double) value);
        }
    };
    switch (type)
    {
        case (int) DataType::floatType:
            raw.empty() ? (void) (values = floats) : fromRaw (0.0f);
            break;
        case (int) DataType::doubleType:
            if (! raw.empty())
                fromRaw (0.0);
            break;
        case (int) DataType::int32Type:
            raw.empty() ? (void) values.assign (integers.begin(), integers.end()) : fromRaw ((int32_t) 0);
            break;
        case (int) DataType::int64Type:
            raw.empty() ? (void) values.assign (integers.begin(), integers.end()) : fromRaw ((int64_t) 0);
            break;
        default:
            return tensor;
    }
    if ((double) values.size() == count)
        tensor.known.values = std::move (values);
    return tensor;
}

// A sparse tensor's dense size: its dimensions are field 3.
double sparseCount (std::string_view message)
{
    std::vector<int64_t> dims;
    ProtoReader reader (message);
    for (Field f; reader.next (f);)
        if (f.number == 3)
            appendIntegers (f, dims);
    return product (std::vector<double> (dims.begin(), dims.end()));
}

struct Attribute
{
    int64_t integer = 0;
    std::vector<int64_t> integers;
    std::vector<double> floats;
    std::string_view tensor, sparse;
    std::vector<std::string_view> graphs;
};

struct Node
{
    std::string op, domain;
    std::vector<std::string> inputs, outputs;
    std::map<std::string, Attribute, std::less<>> attributes;
};

bool readAttribute (std::string_view message, std::string& name, Attribute& attribute)
{
    ProtoReader reader (message);
    for (Field f; reader.next (f);)
    {
        switch (f.number)
        {
            case 1: name = std::string (f.bytes); break;
            case 3: attribute.integer = (int64_t) f.varint; break;
            case 2:
            {
                float value = 0.0f;
                if (f.bytes.size() == 4)
                    std::memcpy (&value, f.bytes.data(), 4);
                attribute.floats.push_back (value);
                break;
            }
            case 5: attribute.tensor = f.bytes; break;
            case 6:
            case 11: attribute.graphs.push_back (f.bytes); break;
            case 7:
                if (! appendFloats (f, attribute.floats))
                    return false;
                break;
            case 8:
                if (! appendIntegers (f, attribute.integers))
                    return false;
                break;
            case 22: attribute.sparse = f.bytes; break;
            default: break;
        }
    }
    return ! reader.failed();
}

bool readNode (std::string_view message, Node& node)
{
    ProtoReader reader (message);
    for (Field f; reader.next (f);)
    {
        if (f.number == 1)
            node.inputs.emplace_back (f.bytes);
        else if (f.number == 2)
            node.outputs.emplace_back (f.bytes);
        else if (f.number == 4)
            node.op = std::string (f.bytes);
        else if (f.number == 7)
            node.domain = std::string (f.bytes);
        else if (f.number == 5)
        {
            std::string name;
            Attribute attribute;
            if (! readAttribute (f.bytes, name, attribute))
                return false;
            node.attributes[name] = std::move (attribute);
        }
    }
    return ! reader.failed();
}

// The bytes of a message's last length-delimited field of that number; empty when there is none.
std::string_view fieldOf (std::string_view message, int number)
{
    std::string_view found;
    ProtoReader reader (message);
    for (Field f; reader.next (f);)
        if (f.number == number && f.wire == 2)
            found = f.bytes;
    return found;
}

// A value-info's dimensions (its type's tensor type's shape), when every one of them is a fixed number.
std::optional<std::vector<double>> fixedDims (std::string_view valueInfo)
{
    const auto shape = fieldOf (fieldOf (fieldOf (valueInfo, 2), 1), 2);
    if (shape.empty())
        return std::nullopt;
    std::vector<double> dims;
    ProtoReader reader (shape);
    for (Field f; reader.next (f);)
    {
        if (f.number != 1)
            continue;
        std::optional<double> value;
        ProtoReader dim (f.bytes);
        for (Field d; dim.next (d);)
            if (d.number == 1 && d.wire == 0)
                value = (double) (int64_t) d.varint;
        if (! value)
            return std::nullopt;
        dims.push_back (*value);
    }
    return dims;
}

class GraphChecker
{
public:
    GraphChecker (double most, const std::vector<int64_t>& dims) : maxElements (most), inputDims (dims.begin(), dims.end()) {}

    juce::String model (std::string_view bytes)
    {
        ProtoReader reader (bytes);
        for (Field f; reader.next (f);)
        {
            // The graph, and the model's own functions, whose bodies ONNX Runtime puts in place of their calls.
            if (f.number == 7 && f.wire == 2)
                check (f.bytes, {}, 0, true);
            else if (f.number == 25 && f.wire == 2)
                function (f.bytes);
            if (problem.isNotEmpty())
                return problem;
        }
        if (reader.failed())
            return damaged();
        return problem;
    }

private:
    using Scope = std::map<std::string, Known, std::less<>>;

    juce::String damaged() const { return "The stem model's graph could not be read, so it is not a stem model Vizidazozi can use."; }

    void refuseSize()
    {
        problem = "The stem model's graph can make a tensor of more than " + juce::String ((long long) maxElements)
                  + " numbers, so it is not a stem model Vizidazozi can use.";
    }

    void needAtMost (double count)
    {
        if (! (count <= maxElements) && problem.isEmpty())
            refuseSize();
    }

    void function (std::string_view message)
    {
        Scope scope;
        ProtoReader reader (message);
        for (Field f; reader.next (f) && problem.isEmpty();)
            if (f.number == 7 && f.wire == 2)
                node (f.bytes, scope, 1);
        if (reader.failed() && problem.isEmpty())
            problem = damaged();
    }

    void check (std::string_view graph, Scope scope, int depth, bool main)
    {
        if (depth > deepestSubgraph)
        {
            problem = damaged();
            return;
        }
        ProtoReader reader (graph);
        for (Field f; reader.next (f) && problem.isEmpty();)
        {
            if (f.number == 5 && f.wire == 2)
            {
                auto tensor = readTensor (f.bytes);
                if (! tensor.read)
                    problem = damaged();
                else
                    scope[tensor.name] = std::move (tensor.known);
            }
            else if (f.number == 15 && f.wire == 2)
            {
                // A sparse initialiser is made dense when the session is made.
                needAtMost (sparseCount (f.bytes));
            }
            else if (f.number == 11 && f.wire == 2 && main)
            {
                // The model's first input besides the initialisers is the spectrum, whose size the separator
                // has checked (initialisers come first in a written graph).
                const std::string name (fieldOf (f.bytes, 1));
                if (name.empty() || scope.count (name) != 0)
                    continue;
                scope[name].dims = inputSeen ? fixedDims (f.bytes) : std::optional<std::vector<double>> (inputDims);
                inputSeen = true;
            }
        }
        if (reader.failed() && problem.isEmpty())
            problem = damaged();

        // Nodes come in the order they run (the format requires it), so constants are followed in one pass.
        ProtoReader nodes (graph);
        for (Field f; nodes.next (f) && problem.isEmpty();)
            if (f.number == 1 && f.wire == 2)
                node (f.bytes, scope, depth);
    }

    const Known* find (const Scope& scope, const Node& n, size_t input) const
    {
        if (input >= n.inputs.size() || n.inputs[input].empty())
            return nullptr;
        const auto entry = scope.find (n.inputs[input]);
        return entry == scope.end() ? nullptr : &entry->second;
    }

    const std::vector<double>* valuesOf (const Scope& scope, const Node& n, size_t input) const
    {
        const auto* known = find (scope, n, input);
        return known != nullptr && known->values ? &*known->values : nullptr;
    }

    static const Attribute* attribute (const Node& n, const char* name)
    {
        const auto entry = n.attributes.find (name);
        return entry == n.attributes.end() ? nullptr : &entry->second;
    }

    void node (std::string_view message, Scope& scope, int depth)
    {
        Node n;
        if (! readNode (message, n))
        {
            problem = damaged();
            return;
        }
        if (! n.domain.empty() && n.domain != "ai.onnx")
            return;
        if (n.op == "Loop" || n.op == "Scan")
        {
            problem = "The stem model repeats part of its graph in a loop, so it is not a stem model Vizidazozi can use.";
            return;
        }
        for (const auto& [name, a] : n.attributes)
        {
            for (const auto graph : a.graphs)
                check (graph, scope, depth + 1, false);
            if (! a.sparse.empty())
                needAtMost (sparseCount (a.sparse));
        }
        if (problem.isNotEmpty())
            return;

        needAtMost (sizeMade (n, scope));
        if (problem.isEmpty() && ! n.outputs.empty())
            if (auto known = fold (n, scope))
                scope[n.outputs.front()] = std::move (*known);
    }

    // The fewest elements the node's output can have, as far as constants tell; 0 when they do not.
    double sizeMade (const Node& n, const Scope& scope) const
    {
        const auto* first = find (scope, n, 0);
        const double firstCount = first != nullptr ? first->count() : 1.0;
        if (n.op == "ConstantOfShape" || n.op == "Expand")
            if (const auto* shape = valuesOf (scope, n, n.op == "Expand" ? 1 : 0))
                return product (*shape);
        if (n.op == "Tile")
            if (const auto* repeats = valuesOf (scope, n, 1))
                return product (*repeats) * firstCount;
        if (n.op == "Range")
        {
            const auto *start = valuesOf (scope, n, 0), *limit = valuesOf (scope, n, 1), *delta = valuesOf (scope, n, 2);
            if (start && limit && delta && start->size() == 1 && limit->size() == 1 && delta->size() == 1)
                return std::ceil (((*limit)[0] - (*start)[0]) / (*delta)[0]);
        }
        if (n.op == "Resize" || n.op == "Upsample")
        {
            if (const auto* sizes = valuesOf (scope, n, 3))
                return product (*sizes);
            if (const auto* scales = valuesOf (scope, n, n.op == "Upsample" || n.inputs.size() == 2 ? 1 : 2))
                return product (*scales) * firstCount;
            if (const auto* scales = attribute (n, "scales"))
                return product (scales->floats) * firstCount;
        }
        if (n.op == "Pad")
        {
            const std::vector<double>* pads = valuesOf (scope, n, 1);
            std::vector<double> fromAttribute;
            if (pads == nullptr)
                if (const auto* a = attribute (n, "pads"))
                    pads = &(fromAttribute = std::vector<double> (a->integers.begin(), a->integers.end()));
            if (pads != nullptr && pads->size() % 2 == 0)
            {
                const auto axes = pads->size() / 2;
                double count = 1.0;
                for (size_t i = 0; i < axes; ++i)
                {
                    const double dim = first != nullptr && first->dims && first->dims->size() == axes ? (*first->dims)[i] : 1.0;
                    count *= std::max (0.0, dim + (*pads)[i] + (*pads)[i + axes]);
                }
                return count;
            }
        }
        if (n.op == "OneHot")
            if (const auto* depth = valuesOf (scope, n, 1); depth && depth->size() == 1)
                return (*depth)[0] * firstCount;
        if (n.op == "RandomNormal" || n.op == "RandomUniform")
            if (const auto* shape = attribute (n, "shape"))
                return product (std::vector<double> (shape->integers.begin(), shape->integers.end()));
        return 0.0;
    }

    // The output's known dimensions or small contents, for the operators shapes are computed with.
    std::optional<Known> fold (const Node& n, const Scope& scope) const
    {
        const auto* first = find (scope, n, 0);
        const auto* values = first != nullptr && first->values ? &*first->values : nullptr;
        const auto result = [] (std::vector<double> v, bool integral) -> std::optional<Known> {
            if (v.size() > mostFoldedValues)
                return std::nullopt;
            Known k;
            k.dims = std::vector<double> { (double) v.size() };
            k.values = std::move (v);
            k.integral = integral;
            return k;
        };

        if (n.op == "Constant")
        {
            if (const auto* a = attribute (n, "value"); a && ! a->tensor.empty())
                if (auto tensor = readTensor (a->tensor); tensor.read)
                    return tensor.known;
            if (const auto* a = attribute (n, "value_int"))
                return result ({ (double) a->integer }, true);
            if (const auto* a = attribute (n, "value_ints"))
                return result (std::vector<double> (a->integers.begin(), a->integers.end()), true);
            if (const auto* a = attribute (n, "value_float"))
                return result (a->floats, false);
            if (const auto* a = attribute (n, "value_floats"))
                return result (a->floats, false);
            return std::nullopt;
        }
        if (first == nullptr)
            return std::nullopt;
        if (n.op == "Identity")
            return *first;
        if (n.op == "Shape" || n.op == "Size")
        {
            if (! first->dims)
                return std::nullopt;
            if (n.op == "Size")
                return result ({ product (*first->dims) }, true);
            const auto rank = (int64_t) first->dims->size();
            const auto clampAxis = [rank] (int64_t axis) { return std::clamp (axis < 0 ? axis + rank : axis, (int64_t) 0, rank); };
            const auto* start = attribute (n, "start");
            const auto* end = attribute (n, "end");
            const auto from = clampAxis (start ? start->integer : 0), to = clampAxis (end ? end->integer : rank);
            return result (std::vector<double> (first->dims->begin() + from, first->dims->begin() + std::max (from, to)), true);
        }
        if (values == nullptr)
            return std::nullopt;

        if (n.op == "Cast")
        {
            const auto* to = attribute (n, "to");
            const bool integral = to != nullptr && to->integer != (int) DataType::floatType && to->integer != (int) DataType::doubleType
                                  && to->integer != 10 && to->integer != 16;
            auto v = *values;
            if (integral)
                for (auto& x : v)
                    x = std::trunc (x);
            return result (std::move (v), integral);
        }
        if (n.op == "Reshape" || n.op == "Squeeze" || n.op == "Unsqueeze" || n.op == "Flatten")
        {
            auto k = *first;
            k.dims.reset();
            return k;
        }
        if (n.op == "Concat")
        {
            std::vector<double> joined;
            bool integral = true;
            for (size_t i = 0; i < n.inputs.size(); ++i)
            {
                const auto* part = find (scope, n, i);
                if (part == nullptr || ! part->values)
                    return std::nullopt;
                joined.insert (joined.end(), part->values->begin(), part->values->end());
                integral = integral && part->integral;
            }
            return result (std::move (joined), integral);
        }
        if (n.op == "Gather")
        {
            const auto* indices = valuesOf (scope, n, 1);
            if (indices == nullptr)
                return std::nullopt;
            std::vector<double> picked;
            const auto size = (double) values->size();
            for (auto index : *indices)
            {
                index = index < 0 ? index + size : index;
                if (! (index >= 0 && index < size))
                    return std::nullopt;
                picked.push_back ((*values)[(size_t) index]);
            }
            return result (std::move (picked), first->integral);
        }
        if (n.op == "Slice")
            return slice (n, scope, *first);
        if (n.op == "Neg" || n.op == "Abs" || n.op == "Floor" || n.op == "Ceil" || n.op == "Sqrt" || n.op == "Relu")
        {
            auto v = *values;
            for (auto& x : v)
                x = n.op == "Neg" ? -x : n.op == "Abs" ? std::abs (x) : n.op == "Floor" ? std::floor (x)
                    : n.op == "Ceil" ? std::ceil (x) : n.op == "Sqrt" ? std::sqrt (x) : std::max (0.0, x);
            return result (std::move (v), first->integral);
        }
        if (n.op == "ReduceProd" || n.op == "ReduceSum" || n.op == "ReduceMax" || n.op == "ReduceMin")
        {
            if (values->empty())
                return std::nullopt;
            double r = n.op == "ReduceProd" ? 1.0 : n.op == "ReduceSum" ? 0.0 : values->front();
            for (const auto x : *values)
                r = n.op == "ReduceProd" ? r * x : n.op == "ReduceSum" ? r + x : n.op == "ReduceMax" ? std::max (r, x) : std::min (r, x);
            return result ({ r }, first->integral);
        }
        if (n.op == "Add" || n.op == "Sub" || n.op == "Mul" || n.op == "Div" || n.op == "Max" || n.op == "Min" || n.op == "Pow")
        {
            const auto* other = find (scope, n, 1);
            if (other == nullptr || ! other->values)
                return std::nullopt;
            const auto& a = *values;
            const auto& b = *other->values;
            if (a.empty() || b.empty() || (a.size() != b.size() && a.size() != 1 && b.size() != 1))
                return std::nullopt;
            std::vector<double> v (std::max (a.size(), b.size()));
            const bool integral = first->integral && other->integral;
            for (size_t i = 0; i < v.size(); ++i)
            {
                const auto x = a[a.size() == 1 ? 0 : i], y = b[b.size() == 1 ? 0 : i];
                v[i] = n.op == "Add" ? x + y : n.op == "Sub" ? x - y : n.op == "Mul" ? x * y : n.op == "Max" ? std::max (x, y)
                       : n.op == "Min" ? std::min (x, y) : n.op == "Pow" ? std::pow (x, y) : x / y;
                if (n.op == "Div" && integral)
                    v[i] = std::trunc (v[i]);
            }
            return result (std::move (v), integral);
        }
        if (n.op == "Range" || n.op == "Tile" || n.op == "Expand")
        {
            const auto made = sizeMade (n, scope);
            if (! (made <= (double) mostFoldedValues))
                return std::nullopt;
            const auto* delta = valuesOf (scope, n, 2);
            if (n.op == "Range" && values->size() == 1 && delta != nullptr && delta->size() == 1)
            {
                std::vector<double> v;
                const auto start = (*values)[0], step = (*delta)[0];
                for (int i = 0; i < (int) made; ++i)
                    v.push_back (start + i * step);
                return result (std::move (v), first->integral);
            }
        }
        return std::nullopt;
    }

    std::optional<Known> slice (const Node& n, const Scope& scope, const Known& data) const
    {
        const auto& v = *data.values;
        double start = 0.0, end = (double) v.size(), step = 1.0;
        const auto* starts = valuesOf (scope, n, 1);
        const auto* ends = valuesOf (scope, n, 2);
        const auto* steps = valuesOf (scope, n, 4);
        std::vector<double> startAttribute, endAttribute;
        if (n.inputs.size() == 1)
        {
            const auto* s = attribute (n, "starts");
            const auto* e = attribute (n, "ends");
            if (s == nullptr || e == nullptr)
                return std::nullopt;
            startAttribute.assign (s->integers.begin(), s->integers.end());
            endAttribute.assign (e->integers.begin(), e->integers.end());
            starts = &startAttribute;
            ends = &endAttribute;
        }
        if (starts == nullptr || ends == nullptr || starts->size() != 1 || ends->size() != 1
            || (n.inputs.size() > 4 && (steps == nullptr || steps->size() != 1)))
            return std::nullopt;
        if (steps != nullptr)
            step = (*steps)[0];
        if (step == 0 || v.empty())
            return std::nullopt;
        const auto size = (double) v.size();
        const auto place = [size, step] (double at, bool isEnd) {
            at = at < 0 ? at + size : at;
            return step > 0 ? std::clamp (at, 0.0, size) : std::clamp (at, isEnd ? -1.0 : 0.0, size - 1.0);
        };
        start = place ((*starts)[0], false);
        end = place ((*ends)[0], true);
        std::vector<double> picked;
        for (double i = start; step > 0 ? i < end : i > end; i += step)
        {
            if (i < 0 || i >= size || picked.size() >= mostFoldedValues)
                return std::nullopt;
            picked.push_back (v[(size_t) i]);
        }
        Known k;
        k.dims = std::vector<double> { (double) picked.size() };
        k.values = std::move (picked);
        k.integral = data.integral;
        return k;
    }

    double maxElements;
    std::vector<double> inputDims;
    bool inputSeen = false;
    juce::String problem;
};
} // namespace

juce::String checkModelGraph (std::string_view model, const std::vector<int64_t>& inputDims, double maxElements)
{
    return GraphChecker (maxElements, inputDims).model (model);
}
} // namespace vt
