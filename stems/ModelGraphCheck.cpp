/*
 * Decides from an ONNX model's raw protobuf bytes, without running it, whether its graph can ask
 * for too much memory or uses features the program refuses. ModelParser first turns the bytes into
 * Graph and Function trees made of views into the caller's buffer, so that buffer must outlive the
 * check. GraphChecker then visits the nodes in run order, carries the known types, dimensions and
 * small constants through Scope, and holds each computed size against a byte limit. The first
 * refusal stays in the problem string and ends the walk; an empty string means accepted. Metadata
 * entries are read by a separate pass over the same kind of bytes.
 */
#include "stems/ModelGraphCheck.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vt
{
namespace
{
// Constants are followed only while they are this small: shapes and their arithmetic, never weights.
constexpr size_t mostFoldedValues = 4096;
// And only so many numbers in all, so that a model of many small constants costs the check little memory.
constexpr size_t mostFoldedInAll = 1u << 22;
// An attribute's list of numbers (a permutation, pads, a kernel's shape) is short; a longer one is refused
// before it is read.
constexpr size_t mostAttributeNumbers = 1u << 16;
// All sparse tensors together, made dense: the runtime does that when it makes the session, outside its
// bounded arena (a sparse tensor of 1 GiB dense took 2 GB there), and no stem model needs them.
constexpr double mostSparseBytes = 64.0 * (1 << 20);
// Subgraphs (If's branches) and function calls inside each other: deeper nesting is refused.
constexpr int deepestNesting = 8;

// Reads a little-endian base-128 number and moves pos behind it. The bytes AC 02 give 0x2C + (2 <<
// 7) = 44 + 256 = 300. False means the data ended inside the number or its tenth byte still
// announced another; pos has moved by then, so the caller must give up on the message.
bool readVarint (std::string_view data, size_t& pos, uint64_t& value)
{
    value = 0;
    // Shifts of 0, 7, ... 63 allow ten bytes, as many as a 64-bit value needs; a longer run falls
    // out of the loop as damage instead of shifting past the width of the type.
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
    // The wire type tells which of the two members below holds the value: varint for wire 0, bytes
    // for the others. The unused one keeps its default, so a caller that skips the wire test reads
    // 0 or an empty view.
    int number = 0;
    int wire = 0;
    uint64_t varint = 0;
    std::string_view bytes;
};

// A forward-only cursor over one message. It copies nothing: the views it hands out point into the
// message. A nested message is read by making another reader on the field's bytes. Since next()
// returns false both at the end and on damage, a loop over it must ask failed() afterwards when
// the difference matters.
class ProtoReader
{
public:
    explicit ProtoReader (std::string_view message) : data (message) {}

    // False at the end of the message, and on damage, which failed() then tells.
    bool next (Field& field)
    {
        if (pos >= data.size())
            return false;
        // The key packs the field number above three bits of wire type: a key of 58 is number 7
        // (58 >> 3) with wire type 2 (58 & 7), a length-delimited field.
        uint64_t key = 0;
        if (! readVarint (data, pos, key))
            return fail();
        // Callers reuse one Field for a whole loop, so it is cleared here; otherwise a varint
        // field would still carry the bytes of the field before it.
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
                // The length is compared with what is left while it is still 64 bits wide. Adding
                // it to pos could wrap around, and narrowing it first could turn a huge length
                // into a small one where size_t has 32 bits.
                if (length > data.size() - pos)
                    return fail();
                size = (size_t) length;
                break;
            }
            // Wire types 3 and 4, protobuf's old groups, end up here together with the undefined
            // ones and count as damage.
            default:
                return fail();
        }
        // pos never exceeds data.size(), so the subtraction cannot wrap. For a length-delimited
        // field this repeats the test above; for the 4- and 8-byte values it is the one that
        // catches a cut-off file.
        if (size > data.size() - pos)
            return fail();
        field.bytes = data.substr (pos, size);
        pos += size;
        return true;
    }

    bool failed() const noexcept { return damaged; }

private:
    // Returns false so that next() can record the damage and stop in a single return statement.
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
    // An unpacked repeated field arrives as one varint per call, so the callers' loops gather the
    // list by calling this once for each occurrence.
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
        // Protobuf stores a negative integer as its 64-bit two's complement, ten bytes long, so
        // the cast from unsigned brings the sign back: -1 arrives as 2^64 - 1.
        out.push_back ((int64_t) value);
    }
    return true;
}

// A repeated float field, packed or not.
bool appendFloats (const Field& field, std::vector<double>& out)
{
    if (field.wire != 5 && field.wire != 2)
        return false;
    // Wire type 5 delivers exactly four bytes and so makes one round; a packed list makes one
    // round for each four bytes. memcpy is needed because the view may start at any address,
    // aligned or not.
    for (size_t pos = 0; pos + 4 <= field.bytes.size(); pos += 4)
    {
        float value = 0.0f;
        std::memcpy (&value, field.bytes.data() + pos, 4);
        out.push_back (value);
    }
    // Left-over bytes make the field damaged. The whole numbers before them are already in the
    // list by then, so a caller must drop the list on false.
    return field.bytes.size() % 4 == 0;
}

// The element count for a list of dimensions. An empty list gives 1, which is right for a scalar,
// and a negative entry counts as 0. Doubles are used so that a huge product grows towards infinity
// and fails the size limits, where an integer product could wrap to a small number.
double product (const std::vector<double>& values)
{
    double result = 1.0;
    for (const auto v : values)
        result *= std::max (0.0, v);
    return result;
}

// Bytes of one element of an ONNX tensor type; 0 for text, whose characters live outside the tensor, and 1
// (the least) for a type the check does not know.
double elementBytes (int type)
{
    switch (type)
    {
        case 1: case 6: case 12: return 4;           // float, int32, uint32
        case 7: case 11: case 13: case 14: return 8; // int64, double, uint64, complex64
        case 15: return 16;                          // complex128
        case 4: case 5: case 10: case 16: return 2;  // uint16, int16, float16, bfloat16
        case 8: return 0;                            // string
        default: return 1;                           // uint8, int8, bool, the 8- and 4-bit types, unknown
    }
}

// Element type numbers of the ONNX standard, the same numbering elementBytes and isIntegral switch
// on.
constexpr int stringType = 8, boolType = 9;

// The types whose constants are kept as whole numbers when folded: Cast and an integer Div cut off
// the fraction for them. Bool (9) is among them.
bool isIntegral (int type)
{
    return type == 2 || type == 3 || type == 4 || type == 5 || type == 6 || type == 7 || type == 9 || type == 12 || type == 13;
}

// What is known of one value of the graph: its element type (0 when unknown), its dimensions, and its
// contents when it is a small constant.
struct Known
{
    int type = 0;
    std::optional<std::vector<double>> dims;
    std::shared_ptr<const std::vector<double>> values;

    // A lower bound on the number of elements: known contents are counted, then known dimensions
    // multiplied, and a value of which nothing is known counts as one element.
    double count() const
    {
        if (values)
            return (double) values->size();
        return dims ? product (*dims) : 1.0;
    }
    bool integral() const { return isIntegral (type); }
};

// A tensor message of the file: its name, what is known of it, and what the runtime would make of it.
struct Tensor
{
    std::string_view name;
    Known known;
    // Stays false until the message has been read through with dimensions that make sense. The
    // other members may be half filled before that, so tensorOfFile looks at this one first.
    bool read = false;
    bool external = false; // its data lies in another file
    // What the dimensions and the type announce, whether or not the file holds that much data. A
    // few bytes of file can declare a tensor of gigabytes, so this is judged alongside
    // storedBytes.
    double declaredBytes = 0.0;
    double storedBytes = 0.0; // what its data takes once parsed
};

// How many numbers a repeated field holds, packed or not, without reading them: what a protobuf parser makes
// of it (8 bytes for each varint of one byte) is what the runtime would hold.
size_t numbersIn (const Field& f, size_t fixedSize)
{
    // A field that is not length-delimited is a single number. In a packed list of varints each
    // number has exactly one byte without the continuation bit, so counting those bytes counts the
    // numbers: 05 80 01 holds two, 5 and 128.
    if (f.wire != 2)
        return 1;
    if (fixedSize > 0)
        return f.bytes.size() / fixedSize;
    return (size_t) std::count_if (f.bytes.begin(), f.bytes.end(), [] (char c) { return ((unsigned char) c & 0x80) == 0; });
}

// A tensor of more dimensions than this is taken as damaged.
constexpr size_t mostDimensions = 64;

// Reads a tensor in two passes: the first only counts its numbers and dimensions, the second reads
// them if the counts are small. Returning early leaves read false, which means damaged, up to the
// point where it is set; later returns mean a valid tensor whose contents are not kept.
Tensor readTensor (std::string_view message)
{
    Tensor tensor;
    std::vector<int64_t> dims, integers;
    std::vector<double> floats;
    std::string_view raw;
    int type = 0;
    size_t numbers = 0, dimensions = 0;
    // The reader's failure is not asked for here, because the second pass goes over the same bytes
    // and reports it. Counting over the whole message matters: a repeated field may come in many
    // pieces, each of them short.
    for (auto [r, f] = std::pair { ProtoReader (message), Field {} }; r.next (f);)
    {
        if (f.number == 1)
            dimensions += numbersIn (f, 0);
        if (f.number == 4 || f.number == 5 || f.number == 7 || f.number == 10 || f.number == 11)
            numbers += numbersIn (f, f.number == 4 ? 4 : f.number == 10 ? 8 : 0);
    }
    // The numbers are read only when they are few: a shape, never a weight.
    const bool fewNumbers = numbers <= mostFoldedValues;
    ProtoReader reader (message);
    for (Field f; reader.next (f);)
    {
        // Too many dimensions are refused before any is appended, so a packed list of millions
        // never becomes a vector.
        if (f.number == 1 && (dimensions > mostDimensions || ! appendIntegers (f, dims)))
            return tensor;
        if (f.number == 2)
            type = (int) f.varint;
        if (fewNumbers && (f.number == 5 || f.number == 7 || f.number == 11) && ! appendIntegers (f, integers))
            return tensor;
        if (fewNumbers && f.number == 4 && ! appendFloats (f, floats))
            return tensor;
        if (f.number == 8)
            tensor.name = f.bytes;
        // Only the view is kept, so even a weight of hundreds of megabytes costs nothing here; its
        // size goes into storedBytes and its bytes are read only for small constants.
        if (f.number == 9)
            raw = f.bytes;
        if (f.number == 13 || (f.number == 14 && f.varint == 1))
            tensor.external = true;
    }
    if (reader.failed())
        return tensor;
    // Raw data is held as it stands, while each number of a typed list is charged eight bytes, the
    // most a parsed number takes. A one-byte varint in the file can therefore count eightfold.
    tensor.storedBytes = (double) raw.size() + 8.0 * (double) numbers;

    std::vector<double> dimValues (dims.begin(), dims.end());
    for (const auto d : dimValues)
        if (d < 0)
            return tensor;
    tensor.known.dims = dimValues;
    tensor.known.type = type;
    tensor.read = true;
    const auto count = product (dimValues);
    // An element is charged at least one byte, so a text tensor, for which elementBytes gives 0,
    // and 4-bit types are not taken as free.
    tensor.declaredBytes = count * std::max (1.0, elementBytes (type));
    if (count > (double) mostFoldedValues)
        return tensor;

    std::vector<double> values;
    // The argument serves only for its type, which sets the stride and the way the bytes are read.
    // An incomplete element at the end is not read; the count comparison below then decides
    // whether the contents can be used.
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
        // ONNX allows contents either as raw bytes or in a typed list, so the list is used just
        // when there are no raw bytes. The 64-bit integers become doubles, exact up to 2^53, far
        // beyond any usable dimension.
        case 1: raw.empty() ? (void) (values = floats) : fromRaw (0.0f); break;
        case 11: if (! raw.empty()) fromRaw (0.0); break;
        case 6: raw.empty() ? (void) values.assign (integers.begin(), integers.end()) : fromRaw ((int32_t) 0); break;
        case 7: raw.empty() ? (void) values.assign (integers.begin(), integers.end()) : fromRaw ((int64_t) 0); break;
        default: return tensor;
    }
    // Contents are kept only if they fill the declared shape exactly. When the first pass found
    // too many numbers to read, the lists are empty and this fails too. A tensor with a zero
    // dimension passes with an empty list, so values can be set and still hold nothing.
    if ((double) values.size() == count)
        tensor.known.values = std::make_shared<const std::vector<double>> (std::move (values));
    return tensor;
}

// A sparse tensor's dense size in bytes (its values' type, its dimensions in field 3); -1 when damaged.
double sparseBytes (std::string_view message, bool& external)
{
    std::vector<int64_t> dims;
    int type = 0;
    ProtoReader reader (message);
    for (Field f; reader.next (f);)
    {
        // The dimensions of the dense form come from the sparse message itself; those of the
        // values tensor only say how many entries are stored.
        if (f.number == 3 && (numbersIn (f, 0) > mostDimensions || ! appendIntegers (f, dims)))
            return -1.0;
        if (f.number == 1 && f.wire == 2)
        {
            const auto values = readTensor (f.bytes);
            type = values.known.type;
            external = external || values.external;
        }
        if (f.number == 2 && f.wire == 2)
            external = external || readTensor (f.bytes).external;
    }
    if (reader.failed())
        return -1.0;
    // The dense size is what counts: dimensions of 100000 by 1000 with float values give 400 MB
    // even if a single entry is stored.
    return product (std::vector<double> (dims.begin(), dims.end())) * std::max (1.0, elementBytes (type));
}

// Declared early because an attribute owns graphs whose nodes own attributes; the unique_ptr in
// Attribute breaks that circle.
struct Graph;

// One attribute in parsed form. Numbers and subgraphs are taken out at once, whereas tensors stay
// as unread message bytes until a node needs them. Which members are filled depends on the
// attribute's kind.
struct Attribute
{
    std::string_view name, reference; // reference: the function attribute it stands for
    // Tells an integer that was written from one that is missing, so that the operator's default
    // applies only in the second case.
    bool hasInteger = false;
    int64_t integer = 0;
    std::vector<int64_t> integers;
    std::vector<double> floats;
    std::string_view tensor, sparse;
    std::vector<std::unique_ptr<Graph>> graphs;
};

// An operator call in parsed form. Inputs and outputs are names, matched by position to the
// operator's definition; an empty name stands for an optional one that was left out, so positions
// must be kept.
struct Node
{
    std::string_view op, domain;
    std::vector<std::string_view> inputs, outputs;
    std::vector<Attribute> attributes;
    std::vector<std::string_view> implicitInputs; // outer values its subgraphs read
};

// The initialisers, sparse initialisers and inputs stay as raw messages until GraphChecker reaches
// this graph; the nodes are parsed at once, since the run order and the free names need them.
struct Graph
{
    std::vector<Node> nodes;
    std::vector<std::string_view> initialisers, sparse, inputs;
    std::vector<std::string_view> freeNames; // values read here and made outside
};

// The body of a function defined in the model. Its inputs and outputs are matched by position with
// those of the node that calls it.
struct Function
{
    std::vector<std::string_view> inputs, outputs;
    std::vector<Node> nodes;
};

// A value-info's element type and dimensions (its type's tensor type), the dimensions when every one is a
// fixed number.
std::pair<int, std::optional<std::vector<double>>> valueInfoType (std::string_view valueInfo, bool& damaged)
{
    // Goes down three nested messages, the value's type, its tensor type and that one's shape,
    // keeping a view of each. A missing level leaves an empty view, in which the next loop finds
    // nothing, so a non-tensor input ends as type 0 without dimensions.
    std::string_view type, tensorType, shape;
    for (auto [r, f] = std::pair { ProtoReader (valueInfo), Field {} }; r.next (f);)
        if (f.number == 2 && f.wire == 2)
            type = f.bytes;
    int element = 0;
    for (auto [r, f] = std::pair { ProtoReader (type), Field {} }; r.next (f);)
        if (f.number == 1 && f.wire == 2)
            tensorType = f.bytes;
    for (auto [r, f] = std::pair { ProtoReader (tensorType), Field {} }; r.next (f);)
    {
        if (f.number == 1 && f.wire == 0)
            element = (int) f.varint;
        if (f.number == 2 && f.wire == 2)
            shape = f.bytes;
    }
    // A missing shape and one written with no dimensions look alike here, and both are reported as
    // unknown.
    if (shape.empty())
        return { element, std::nullopt };
    std::vector<double> dims;
    bool fixed = true;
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
        // One dimension that carries a name instead of a number, or a negative one, makes the
        // whole shape unknown, as its product could not be trusted. The 0 pushed for it is never
        // returned.
        fixed = fixed && value.has_value() && *value >= 0;
        dims.push_back (value.value_or (0.0));
    }
    damaged = damaged || reader.failed();
    return { element, fixed ? std::optional<std::vector<double>> (std::move (dims)) : std::nullopt };
}

const juce::String damagedSentence = "The stem model could not be loaded: its file is not an ONNX model that can be read.";
const juce::String unusable = ", so it is not a stem model Vizidazozi can use.";

// Reads the model's structure once: nodes, attributes and subgraphs, with the parts counted as they come.
class ModelParser
{
public:
    // The limit covers the main graph, its subgraphs and the function bodies together, because one
    // parser reads them all and parts is never reset.
    explicit ModelParser (size_t most) : maxParts (most) {}

    std::unique_ptr<Graph> graph (std::string_view message, int depth)
    {
        // graph, node and attribute call each other once for each level of nesting, so this test
        // is also what bounds the parser's use of the stack.
        if (depth > deepestNesting)
            return fail (damagedSentence), nullptr;
        auto g = std::make_unique<Graph>();
        ProtoReader reader (message);
        for (Field f; reader.next (f) && problem.isEmpty();)
        {
            if (f.wire != 2)
                continue;
            if (f.number == 1)
            {
                Node n;
                if (node (f.bytes, n, depth))
                    g->nodes.push_back (std::move (n));
            }
            else if (f.number == 5)
                g->initialisers.push_back (f.bytes);
            else if (f.number == 15)
                g->sparse.push_back (f.bytes);
            else if (f.number == 11)
                g->inputs.push_back (f.bytes);
            // Counted after the field has been handled, outputs and value descriptions included
            // although they are not stored. A node's attributes are counted on their own in
            // node(), as they can outnumber the nodes.
            if (f.number == 1 || f.number == 5 || f.number == 15 || f.number == 11 || f.number == 12 || f.number == 13)
                count();
        }
        if (reader.failed())
            fail (damagedSentence);
        if (problem.isNotEmpty())
            return nullptr;

        // What the graph reads from outside: every input of its nodes and subgraphs that it does not make.
        std::unordered_set<std::string_view> made, seen;
        // The names must be gathered from all nodes before any input is judged, since the file may
        // list a node ahead of the one that makes its input.
        for (const auto& n : g->nodes)
            made.insert (n.outputs.begin(), n.outputs.end());
        for (const auto input : g->inputs)
            made.insert (fieldOf (input, 1));
        for (const auto tensor : g->initialisers)
            made.insert (fieldOf (tensor, 8));
        // A sparse tensor has no name field of its own; its name is that of the values tensor
        // inside it.
        for (const auto sparse : g->sparse)
            made.insert (fieldOf (fieldOf (sparse, 1), 8));
        // A subgraph's free names have become implicit inputs of the node that holds it, so a name
        // used two levels down and made at neither level travels outwards one graph at a time.
        for (const auto& n : g->nodes)
            for (const auto* names : { &n.inputs, &n.implicitInputs })
                for (const auto name : *names)
                    if (! name.empty() && made.count (name) == 0 && seen.insert (name).second)
                        g->freeNames.push_back (name);
        return g;
    }

    // Fills n from a node message. It reports false once any problem exists, including one from an
    // attribute or a subgraph deeper down, and the caller then drops the half-filled node.
    bool node (std::string_view message, Node& n, int depth)
    {
        ProtoReader reader (message);
        for (Field f; reader.next (f);)
        {
            if (f.wire != 2)
                continue;
            if (f.number == 1)
                n.inputs.push_back (f.bytes);
            else if (f.number == 2)
                n.outputs.push_back (f.bytes);
            else if (f.number == 4)
                n.op = f.bytes;
            else if (f.number == 7)
                n.domain = f.bytes;
            else if (f.number == 5)
            {
                // Counted before the attribute is parsed, so the limit is noticed by the
                // attribute's own loop before its contents are read.
                count();
                Attribute a;
                if (! attribute (f.bytes, a, depth))
                    return false;
                n.attributes.push_back (std::move (a));
            }
        }
        if (reader.failed())
            return fail (damagedSentence);
        // Joins the outer reads of all the node's subgraphs, each name once. runOrder needs them:
        // an If whose branch reads X must wait for the node that makes X although X is not among
        // its inputs.
        std::unordered_set<std::string_view> seen;
        for (const auto& a : n.attributes)
            for (const auto& g : a.graphs)
                for (const auto name : g->freeNames)
                    if (seen.insert (name).second)
                        n.implicitInputs.push_back (name);
        return problem.isEmpty();
    }

    // depth is that of the graph the node lies in; a subgraph found here is one level deeper.
    // Repeated fields add to the same list, so the length limit is applied to the sum over the
    // pieces.
    bool attribute (std::string_view message, Attribute& a, int depth)
    {
        size_t numbers = 0;
        ProtoReader reader (message);
        for (Field f; reader.next (f) && problem.isEmpty();)
        {
            switch (f.number)
            {
                case 1: a.name = f.bytes; break;
                case 21: a.reference = f.bytes; break;
                case 3: a.integer = (int64_t) f.varint; a.hasInteger = true; break;
                case 2:
                {
                    float value = 0.0f;
                    // A fixed 32-bit field always has four bytes; with another wire type the value
                    // stays 0 instead of being read from too short a view.
                    if (f.bytes.size() == 4)
                        std::memcpy (&value, f.bytes.data(), 4);
                    a.floats.push_back (value);
                    break;
                }
                case 5: a.tensor = f.bytes; break;
                case 6:
                case 11:
                    // A null graph has already set the problem, which ends this loop and makes the
                    // attribute fail.
                    if (auto g = graph (f.bytes, depth + 1))
                        a.graphs.push_back (std::move (g));
                    break;
                case 7:
                case 8:
                    // Counted from the undecoded bytes, so a list that is too long is refused
                    // before any memory is set aside for it.
                    numbers += numbersIn (f, f.number == 7 ? 4 : 0);
                    if (numbers > mostAttributeNumbers)
                        return fail ("The stem model's graph has an attribute of more than "
                                     + juce::String ((int) mostAttributeNumbers) + " numbers" + unusable);
                    if (! (f.number == 7 ? appendFloats (f, a.floats) : appendIntegers (f, a.integers)))
                        return fail (damagedSentence);
                    break;
                case 22: a.sparse = f.bytes; break;
                default: break;
            }
        }
        if (reader.failed())
            return fail (damagedSentence);
        return problem.isEmpty();
    }

    // Besides the parsed body this delivers the key under which the function is filed. Body nodes
    // start at depth 1, so their own subgraphs are allowed one level less than those of the main
    // graph.
    bool function (std::string_view message, std::string& key, Function& fn)
    {
        std::string_view name, domain;
        ProtoReader reader (message);
        for (Field f; reader.next (f) && problem.isEmpty();)
        {
            if (f.wire != 2)
                continue;
            if (f.number == 1)
                name = f.bytes;
            else if (f.number == 10)
                domain = f.bytes;
            else if (f.number == 4)
                fn.inputs.push_back (f.bytes);
            else if (f.number == 5)
                fn.outputs.push_back (f.bytes);
            else if (f.number == 7)
            {
                count();
                Node n;
                if (node (f.bytes, n, 1))
                    fn.nodes.push_back (std::move (n));
            }
        }
        if (reader.failed())
            fail (damagedSentence);
        // Domain and name joined by a line break, the form GraphChecker::node builds from a node's
        // domain and operator. Both places must change together, or no call would find its
        // function.
        key = std::string (domain) + '\n' + std::string (name);
        return problem.isEmpty();
    }

    // Going over the limit is recorded as a problem rather than returned, so callers notice it at
    // their next look at problem. An earlier sentence is not overwritten.
    void count()
    {
        if (++parts > maxParts && problem.isEmpty())
            problem = "The stem model's graph has more than " + juce::String ((juce::int64) maxParts) + " parts" + unusable;
    }

    // Keeps the first sentence, which names the cause; later failures are often just its
    // consequence. It returns false so that it can end a bool method directly.
    bool fail (const juce::String& sentence)
    {
        if (problem.isEmpty())
            problem = sentence;
        return false;
    }

    static std::string_view fieldOf (std::string_view message, int number)
    {
        // The last occurrence wins, as protobuf has it for a field that is not repeated. Without
        // one, or on damage before it, the result is empty; damage itself is not reported here.
        std::string_view found;
        ProtoReader reader (message);
        for (Field f; reader.next (f);)
            if (f.number == number && f.wire == 2)
                found = f.bytes;
        return found;
    }

    size_t maxParts;
    size_t parts = 0;
    juce::String problem;
};

// The order the nodes run in: each after the nodes whose outputs it reads (its subgraphs' outer reads
// included), as the runtime sorts them; empty when they depend on each other in a circle or two make one value.
std::optional<std::vector<size_t>> runOrder (const std::vector<Node>& nodes)
{
    // Counts for each node how many of its reads still wait for another node, and releases it at
    // zero. For nodes C, B, A, where B reads A's output and C reads B's, the counts are 1, 1, 0
    // and the order becomes 2, 1, 0.
    std::unordered_map<std::string_view, size_t> maker;
    for (size_t i = 0; i < nodes.size(); ++i)
        for (const auto name : nodes[i].outputs)
            if (! name.empty() && ! maker.emplace (name, i).second)
                return std::nullopt;
    std::vector<std::vector<size_t>> followers (nodes.size());
    std::vector<size_t> waiting (nodes.size(), 0);
    for (size_t i = 0; i < nodes.size(); ++i)
        for (const auto* names : { &nodes[i].inputs, &nodes[i].implicitInputs })
            for (const auto name : *names)
                if (const auto m = maker.find (name); m != maker.end())
                {
                    followers[m->second].push_back (i);
                    ++waiting[i];
                }
    std::vector<size_t> order;
    order.reserve (nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
        if (waiting[i] == 0)
            order.push_back (i);
    // order doubles as the queue: it grows while it is walked, which is why an index is used
    // rather than iterators.
    for (size_t next = 0; next < order.size(); ++next)
        for (const auto f : followers[order[next]])
            if (--waiting[f] == 0)
                order.push_back (f);
    // Nodes in a circle never reach zero and are missing here. A node that reads its own output
    // waits for itself and is found the same way.
    if (order.size() != nodes.size())
        return std::nullopt;
    return order;
}

// The values a graph or function body knows, and the scope it sits in (an If branch sees its graph's values).
struct Scope
{
    // Not owned: the outer scope must outlive this one, which holds because branches are checked
    // within the call that owns it. Null for the main graph and for function bodies.
    const Scope* outer = nullptr;
    std::unordered_map<std::string_view, Known> values;

    const Known* find (std::string_view name) const
    {
        // The innermost entry wins, so a branch may reuse an outer name. The pointer returned
        // stays valid while other names are added, as unordered_map does not move its elements,
        // but its contents change if the same name is stored again.
        for (const auto* s = this; s != nullptr; s = s->outer)
            if (const auto entry = s->values.find (name); entry != s->values.end())
                return &entry->second;
        return nullptr;
    }
};

// The attributes a function was called with, for the body's attributes that refer to them.
struct Call
{
    // Both pointers refer to objects of calls still in progress; together they form the chain of
    // function calls from the innermost outwards.
    const Node* caller = nullptr;
    const Call* outer = nullptr;
};

// Dimensions after numpy-style broadcasting; none when a dimension is unknown or they do not fit together.
std::optional<std::vector<double>> broadcast (const std::vector<const Known*>& parts)
{
    std::vector<double> result;
    for (const auto* part : parts)
    {
        if (part == nullptr || ! part->dims)
            return std::nullopt;
        const auto& dims = *part->dims;
        // Shapes are lined up at their last dimension, so a shorter result is filled with leading
        // ones. [4, 1, 3] with [5, 3] gives [4, 5, 3].
        if (dims.size() > result.size())
            result.insert (result.begin(), dims.size() - result.size(), 1.0);
        for (size_t i = 0; i < dims.size(); ++i)
        {
            auto& r = result[result.size() - dims.size() + i];
            if (dims[i] == r || dims[i] == 1.0)
                continue;
            // Two different sizes, neither of them 1, do not fit. The result is then unknown, not
            // a refusal.
            if (r != 1.0)
                return std::nullopt;
            r = dims[i];
        }
    }
    return result;
}

bool isOneOf (std::string_view op, std::initializer_list<std::string_view> names)
{
    return std::find (names.begin(), names.end(), op) != names.end();
}

// Walks the parsed graph and follows what each value is. Where constants do not settle a size, it
// works with unknowns or with a lower bound instead of guessing. One object serves one model,
// since its counters and its first problem are not reset.
class GraphChecker
{
public:
    GraphChecker (double most, const std::vector<int64_t>& dims, size_t parts)
        : maxBytes (most), maxParts (parts), inputDims (dims.begin(), dims.end())
    {
    }

    // Everything is parsed before anything is checked, because functions may stand behind the
    // graph that calls them in the file. Returns the refusal, or an empty string.
    juce::String model (std::string_view bytes)
    {
        ModelParser parser (maxParts);
        std::unique_ptr<Graph> main;
        ProtoReader reader (bytes);
        for (Field f; reader.next (f) && parser.problem.isEmpty();)
        {
            if (f.number == 7 && f.wire == 2)
                main = parser.graph (f.bytes, 0);
            else if (f.number == 25 && f.wire == 2)
            {
                std::string key;
                Function fn;
                // A second function with the same key replaces the first.
                if (parser.function (f.bytes, key, fn))
                    functions[key] = std::move (fn);
            }
        }
        if (parser.problem.isNotEmpty())
            return parser.problem;
        if (reader.failed() || main == nullptr)
            return damagedSentence;
        // The checker's count starts where the parser's ended; each function call then adds the
        // body's nodes once more.
        expandedParts = parser.parts;

        Scope scope;
        graph (*main, scope, 0, true);
        return problem;
    }

private:
    void refuse (const juce::String& sentence)
    {
        if (problem.isEmpty())
            problem = sentence;
    }

    void needAtMost (double bytes)
    {
        // Written as a negated comparison so that NaN, for instance from infinity times zero, is
        // refused as well; a plain greater-than would let it through.
        if (! (bytes <= maxBytes))
            refuse ("The stem model's graph can make a tensor of more than " + juce::String ((juce::int64) (maxBytes / (1 << 20)))
                    + " MB" + unusable);
    }

    void refuseText() { refuse ("The stem model's graph makes text tensors" + unusable); }

    // A tensor of the file, as the runtime will make it when the session is made.
    bool tensorOfFile (const Tensor& tensor)
    {
        // The order matters: read has to be tested first, since the other members of a damaged
        // tensor mean nothing.
        if (! tensor.read)
            return refuse (damagedSentence), false;
        if (tensor.external)
            return refuse ("The stem model keeps part of its data in other files" + unusable), false;
        if (tensor.known.type == stringType)
            return refuseText(), false;
        needAtMost (std::max (tensor.declaredBytes, tensor.storedBytes));
        return problem.isEmpty();
    }

    void sparseOfFile (std::string_view message)
    {
        bool external = false;
        const auto bytes = sparseBytes (message, external);
        // The sum covers the whole model, unlike needAtMost, which judges one tensor at a time. A
        // damaged tensor's -1 is kept from lowering the sum.
        sparseInAll += std::max (0.0, bytes);
        if (bytes < 0)
            refuse (damagedSentence);
        else if (external)
            refuse ("The stem model keeps part of its data in other files" + unusable);
        else if (! (sparseInAll <= mostSparseBytes))
            refuse ("The stem model's sparse tensors would take more than " + juce::String ((int) (mostSparseBytes / (1 << 20)))
                    + " MB made dense" + unusable);
    }

    // Initialisers come first, because the inputs are compared with them, and nodes last, because
    // they look up both. The scope belongs to the caller and is filled here.
    void graph (const Graph& g, Scope& scope, int depth, bool main)
    {
        for (const auto message : g.initialisers)
        {
            auto tensor = readTensor (message);
            if (! tensorOfFile (tensor))
                return;
            remember (scope, tensor.name, std::move (tensor.known));
        }
        for (const auto message : g.sparse)
            sparseOfFile (message);
        for (const auto input : g.inputs)
        {
            const auto name = ModelParser::fieldOf (input, 1);
            // A graph may list its initialisers among its inputs too. Those already have an entry
            // with their contents, which must not be overwritten by the bare description.
            if (name.empty() || scope.values.count (name) != 0)
                continue;
            bool damaged = false;
            auto [type, dims] = valueInfoType (input, damaged);
            if (type == stringType)
                return refuseText();
            Known k;
            k.type = type;
            // The model's first input besides the initialisers is the spectrum, whose size the separator checks.
            k.dims = main && ! inputSeen ? std::optional<std::vector<double>> (inputDims) : dims;
            // Only the main graph sets this, so the fixed dimensions go to one input; later inputs
            // and those of subgraphs keep the dimensions the file gives them.
            inputSeen = inputSeen || main;
            scope.values[name] = std::move (k);
        }
        if (problem.isEmpty())
            nodes (g.nodes, scope, depth, nullptr);
    }

    void nodes (const std::vector<Node>& list, Scope& scope, int depth, const Call* call)
    {
        const auto order = runOrder (list);
        if (! order)
            return refuse (damagedSentence);
        for (const auto i : *order)
        {
            node (list[i], scope, depth, call);
            if (problem.isNotEmpty())
                return;
        }
    }

    void remember (Scope& scope, std::string_view name, Known known)
    {
        // The total covers all scopes and is not given back when one ends. Past it, only the
        // contents are dropped: type and dimensions stay, and results that would need the contents
        // become unknown.
        if (known.values)
        {
            if (foldedInAll + known.values->size() > mostFoldedInAll)
                known.values.reset();
            else
                foldedInAll += known.values->size();
        }
        scope.values[name] = std::move (known);
    }

    // Null both for an optional input that was left out and for a value nothing is known about;
    // the operators treat the two alike.
    const Known* find (const Scope& scope, const Node& n, size_t input) const
    {
        if (input >= n.inputs.size() || n.inputs[input].empty())
            return nullptr;
        return scope.find (n.inputs[input]);
    }

    const std::vector<double>* valuesOf (const Scope& scope, const Node& n, size_t input) const
    {
        const auto* known = find (scope, n, input);
        return known != nullptr && known->values ? known->values.get() : nullptr;
    }

    // The node's attribute of that name; in a function body, one that refers to the caller's is the caller's.
    static const Attribute* attribute (const Node& n, std::string_view name, const Call* call)
    {
        for (const auto& a : n.attributes)
        {
            if (a.name != name)
                continue;
            // A reference gives the attribute's name at the calling node, which may itself lie in
            // a function and refer further out, so the search goes on with that call's own caller.
            // Without a caller, or without the attribute there, the result is null and the
            // operator's default applies.
            if (a.reference.empty())
                return &a;
            return call != nullptr ? attribute (*call->caller, a.reference, call->outer) : nullptr;
        }
        return nullptr;
    }

    // Checks one node and stores what is known of its result. Functions of the model are looked up
    // before the built-in operators, so a function with a built-in name takes that operator's
    // place here.
    void node (const Node& n, Scope& scope, int depth, const Call* call)
    {
        const std::string key = std::string (n.domain) + '\n' + std::string (n.op);
        if (const auto fn = functions.find (key); fn != functions.end())
            return callFunction (n, fn->second, scope, depth, call);
        if (n.domain == "ai.onnx.ml")
            return refuse ("The stem model uses operators of the domain ai.onnx.ml, which make text and tables" + unusable);
        // Nothing is stored for operators of other domains; whatever reads their outputs sees an
        // unknown value.
        if (! n.domain.empty() && n.domain != "ai.onnx")
            return;
        if (n.op == "Loop" || n.op == "Scan")
            return refuse ("The stem model repeats part of its graph in a loop" + unusable);
        // Attributes are examined for every operator, also for those infer does not know, because
        // the tensors and subgraphs they hold are part of the model regardless of the operator's
        // kind.
        for (const auto& a : n.attributes)
        {
            for (const auto& g : a.graphs)
            {
                // Each subgraph is checked whatever the condition may be, so both branches of an
                // If must pass. The branch's scope is dropped afterwards; its results do not reach
                // the node's outputs, which stay unknown.
                Scope branch;
                branch.outer = &scope;
                graph (*g, branch, depth + 1, false);
            }
            if (! a.sparse.empty())
                sparseOfFile (a.sparse);
            if (! a.tensor.empty())
                if (const auto tensor = readTensor (a.tensor); ! tensorOfFile (tensor))
                    return;
        }
        if (problem.isNotEmpty())
            return;
        if (isOneOf (n.op, { "NonZero", "Unique" }))
            if (boundScratchOutsideTheArena (n, scope); problem.isNotEmpty())
                return;

        auto made = infer (n, scope, call);
        if (made.type == stringType)
            return refuseText();
        // Sizes are judged in two ways: here from the inferred dimensions, below from the count
        // that constants imply for operators whose dimensions stay unknown. An unknown element
        // type is charged one byte per element.
        if (made.dims)
            needAtMost (product (*made.dims) * elementBytes (made.type));
        // A Range from 0 to 1e9 in steps of 1 with int64 numbers gives 1e9 * 8 bytes, although its
        // inputs are three single numbers. A step of 0 gives infinity or NaN, and both fail the
        // limit.
        needAtMost (countMade (n, scope, call) * elementBytes (made.type));
        // Only the first output is recorded; further outputs of a built-in operator stay unknown
        // to their readers.
        if (problem.isEmpty() && ! n.outputs.empty() && ! n.outputs.front().empty())
            remember (scope, n.outputs.front(), std::move (made));
    }

    // NonZero and Unique keep their working memory in the runtime's own containers, outside its bounded arena,
    // in proportion to their input (NonZero eight bytes for each dimension of every element, Unique a tree
    // entry and a list for every element): their input must be known before the run, and small enough.
    void boundScratchOutsideTheArena (const Node& n, const Scope& scope)
    {
        const auto* input = find (scope, n, 0);
        if (input == nullptr || ! input->dims)
            return refuse ("The stem model's graph uses " + juce::String (std::string (n.op))
                           + " on values whose size is known only when it runs" + unusable);
        const auto& dims = *input->dims;
        constexpr double uniqueBytesPerElement = 128.0;
        // For dimensions of [2, 1000, 1000], NonZero is charged 2e6 elements * 8 bytes * 3
        // dimensions, 48 MB. A scalar counts as having one dimension, so its charge is not zero.
        needAtMost (product (dims) * (n.op == "NonZero" ? 8.0 * (double) std::max<size_t> (1, dims.size()) : uniqueBytesPerElement));
    }

    // The body runs with the caller's arguments and attributes, in a scope of its own, as the runtime
    // puts it in place of the call.
    void callFunction (const Node& n, const Function& fn, Scope& scope, int depth, const Call* call)
    {
        // This also ends functions that call themselves, directly or in a circle, since each call
        // adds a level.
        if (depth >= deepestNesting)
            return refuse ("The stem model's functions call each other too deeply" + unusable);
        // Each call adds the body again. Functions that each call the next one ten times multiply
        // the work at every level while the file stays small; the sum, not the file, is held to
        // the limit.
        expandedParts += fn.nodes.size();
        if (expandedParts > maxParts)
            return refuse ("The stem model's graph has more than " + juce::String ((juce::int64) maxParts) + " parts" + unusable);
        // No outer scope is set: a function body sees its arguments and nothing else of the
        // caller. An argument nothing is known about gets no entry and so reads as unknown.
        Scope body;
        for (size_t i = 0; i < fn.inputs.size(); ++i)
            if (const auto* argument = find (scope, n, i))
                body.values[fn.inputs[i]] = *argument;
        // Lives on the stack for the duration of the body's walk; attribute() follows it to reach
        // the caller's attributes and those of the calls further out.
        const Call inner { &n, call };
        nodes (fn.nodes, body, depth + 1, &inner);
        // In contrast to built-in operators, all outputs are passed on, matched by position. A
        // failed body leaves the caller's scope untouched.
        for (size_t i = 0; i < fn.outputs.size() && i < n.outputs.size() && problem.isEmpty(); ++i)
            if (const auto* result = body.find (fn.outputs[i]); result != nullptr && ! n.outputs[i].empty())
                remember (scope, n.outputs[i], *result);
    }

    // Makes a one-dimensional constant from a list; a single number becomes a list of one. A list
    // over the limit keeps its length as its dimension but loses its contents.
    static Known folded (std::vector<double> v, int type)
    {
        Known k;
        k.type = type;
        k.dims = std::vector<double> { (double) v.size() };
        if (v.size() <= mostFoldedValues)
            k.values = std::make_shared<const std::vector<double>> (std::move (v));
        return k;
    }

    static std::optional<std::vector<double>> integersOf (const Attribute* a)
    {
        // Keeps a missing attribute apart from one that is present with an empty list; Transpose,
        // for one, has a default for the first case only.
        if (a == nullptr)
            return std::nullopt;
        return std::vector<double> (a->integers.begin(), a->integers.end());
    }

    // What the node's first output is, as far as constants and shapes tell.
    Known infer (const Node& n, const Scope& scope, const Call* call) const
    {
        // These shortcuts may be null. values is set only for a small known constant, so testing
        // it also proves that first exists.
        const auto* first = find (scope, n, 0);
        const auto* second = find (scope, n, 1);
        const auto* values = first != nullptr && first->values ? first->values.get() : nullptr;
        const auto attr = [&] (std::string_view name) { return attribute (n, name, call); };
        const auto attrInt = [&] (std::string_view name, int64_t fallback) {
            const auto* a = attr (name);
            return a != nullptr && a->hasInteger ? a->integer : fallback;
        };
        Known out;
        // Most operators give back the element type of their first input; the exceptions set it
        // again in their own branch.
        out.type = first != nullptr ? first->type : 0;

        // Each form of a constant has its own attribute. Handled before the test for a missing
        // first input below, as a Constant has none.
        if (n.op == "Constant")
        {
            if (const auto* a = attr ("value"); a && ! a->tensor.empty())
                if (auto tensor = readTensor (a->tensor); tensor.read)
                    return tensor.known;
            if (const auto* a = attr ("sparse_value"); a && ! a->sparse.empty())
            {
                std::vector<int64_t> dims;
                for (auto [r, f] = std::pair { ProtoReader (a->sparse), Field {} }; r.next (f);)
                    if (f.number == 3 && numbersIn (f, 0) <= mostDimensions)
                        appendIntegers (f, dims);
                Known k;
                k.dims = std::vector<double> (dims.begin(), dims.end());
                return k;
            }
            if (const auto* a = attr ("value_int"))
                return folded ({ (double) a->integer }, 7);
            if (const auto* a = attr ("value_ints"))
                return folded (std::vector<double> (a->integers.begin(), a->integers.end()), 7);
            if (const auto* a = attr ("value_float"))
                return folded (a->floats, 1);
            if (const auto* a = attr ("value_floats"))
                return folded (a->floats, 1);
            // Only the type is reported; node() refuses the model when it sees a text type.
            if (attr ("value_string") || attr ("value_strings"))
                return Known { stringType, {}, {} };
            return {};
        }
        if (n.op == "ConstantOfShape")
        {
            // Float is the standard's default when no value is given. The input's contents are the
            // output's dimensions, so an input of [2, 3, 4] makes 24 elements.
            out.type = 1;
            if (const auto* a = attr ("value"); a && ! a->tensor.empty())
                out.type = readTensor (a->tensor).known.type;
            if (values != nullptr)
                out.dims = *values;
            else
                out.dims.reset();
            return out;
        }
        if (first == nullptr)
            return {};
        if (n.op == "Cast")
        {
            // A missing target type leaves 0, unknown. Contents survive the cast because shape
            // arithmetic often passes through one; for whole-number types the fraction is cut
            // towards zero, -2.7 becoming -2.
            out.type = (int) attrInt ("to", 0);
            out.dims = first->dims;
            if (values != nullptr)
            {
                auto v = *values;
                if (isIntegral (out.type))
                    for (auto& x : v)
                        x = std::trunc (x);
                out.values = std::make_shared<const std::vector<double>> (std::move (v));
            }
            return out;
        }
        if (n.op == "CastLike")
        {
            out.type = second != nullptr ? second->type : 0;
            out.dims = first->dims;
            return out;
        }
        // This is where dimensions turn into values, which later Gather, Concat or Reshape nodes
        // compute with. With unknown dimensions just the result's type, int64, is known.
        if (n.op == "Shape" || n.op == "Size")
        {
            if (! first->dims)
                return Known { 7, {}, {} };
            if (n.op == "Size")
                return folded ({ product (*first->dims) }, 7);
            const auto rank = (int64_t) first->dims->size();
            // Negative positions count from the end and anything outside is pulled in. For [1, 4,
            // 512, 256] with start 1 and end -1, the range is 1 to 3 and the result [4, 512].
            const auto clampAxis = [rank] (int64_t axis) { return std::clamp (axis < 0 ? axis + rank : axis, (int64_t) 0, rank); };
            const auto from = clampAxis (attrInt ("start", 0)), to = clampAxis (attrInt ("end", rank));
            // With an end before the start the range is empty, not backwards, which would be an
            // invalid pair of iterators.
            return folded (std::vector<double> (first->dims->begin() + from, first->dims->begin() + std::max (from, to)), 7);
        }
        if (isOneOf (n.op, { "Identity", "Neg", "Abs", "Floor", "Ceil", "Sqrt", "Relu", "Exp", "Log", "Sin", "Cos", "Tanh",
                             "Sigmoid", "Erf", "Reciprocal", "Sign", "Round", "Not", "LeakyRelu", "Elu", "Selu", "Softplus",
                             "HardSigmoid", "Clip", "Dropout", "Softmax", "LogSoftmax", "Gelu", "CumSum", "LayerNormalization",
                             "InstanceNormalization", "BatchNormalization", "IsNaN", "IsInf", "Mish", "HardSwish" }))
        {
            // These operators keep the shape of their first input. Contents are carried on just
            // for the few computed below; for the others they are dropped, since they would no
            // longer be true.
            out.dims = first->dims;
            if (n.op == "IsNaN" || n.op == "IsInf")
                out.type = boolType;
            if (values != nullptr && isOneOf (n.op, { "Identity", "Neg", "Abs", "Floor", "Ceil", "Sqrt", "Relu" }))
            {
                auto v = *values;
                for (auto& x : v)
                    x = n.op == "Neg" ? -x : n.op == "Abs" ? std::abs (x) : n.op == "Floor" ? std::floor (x)
                        : n.op == "Ceil" ? std::ceil (x) : n.op == "Sqrt" ? std::sqrt (x) : n.op == "Relu" ? std::max (0.0, x) : x;
                out.values = std::make_shared<const std::vector<double>> (std::move (v));
            }
            return out;
        }
        if (isOneOf (n.op, { "Add", "Sub", "Mul", "Div", "Pow", "Max", "Min", "Mean", "Sum", "Mod", "And", "Or", "Xor",
                             "Equal", "Greater", "Less", "GreaterOrEqual", "LessOrEqual", "Where", "PRelu", "BitShift" }))
        {
            std::vector<const Known*> parts;
            for (size_t i = 0; i < n.inputs.size(); ++i)
                parts.push_back (find (scope, n, i));
            // One unknown input makes the whole shape unknown, even if the others are known.
            out.dims = broadcast (parts);
            if (isOneOf (n.op, { "Equal", "Greater", "Less", "GreaterOrEqual", "LessOrEqual", "And", "Or", "Xor" }))
                out.type = boolType;
            // Where's first input is the condition, a bool, so the type comes from the first of
            // the two values it chooses between.
            if (n.op == "Where")
                out.type = second != nullptr ? second->type : 0;
            // Max and Min accept any number of inputs, but contents are computed for exactly two;
            // with more, a partial result would be wrong.
            if (values != nullptr && second != nullptr && second->values && n.inputs.size() == 2
                && isOneOf (n.op, { "Add", "Sub", "Mul", "Div", "Max", "Min", "Pow" }))
                out.values = arithmetic (n.op, *values, *second->values, first->integral() && second->integral());
            // Contents can be known where a shape is not; they are then taken as a plain list, so
            // that later steps have a dimension to use.
            if (out.values && ! out.dims)
                out.dims = std::vector<double> { (double) out.values->size() };
            return out;
        }
        if (n.op == "MatMul")
        {
            if (! first->dims || second == nullptr || ! second->dims || first->dims->empty() || second->dims->empty())
                return out;
            auto a = *first->dims, b = *second->dims;
            // A one-dimensional operand is made a matrix for the calculation, a row on the left or
            // a column on the right, and the dimension added for it is left out of the result
            // again.
            const bool vectorA = a.size() == 1, vectorB = b.size() == 1;
            if (vectorA)
                a.insert (a.begin(), 1.0);
            if (vectorB)
                b.push_back (1.0);
            Known batchA, batchB;
            batchA.dims = std::vector<double> (a.begin(), a.end() - 2);
            batchB.dims = std::vector<double> (b.begin(), b.end() - 2);
            // Only the dimensions before the last two are broadcast. [2, 1, 4, 8] times [3, 8, 5]
            // has the batches [2, 1] and [3], which give [2, 3], and with the rows and columns [2,
            // 3, 4, 5]. The inner sizes, here 8, are not compared.
            auto dims = broadcast ({ &batchA, &batchB });
            if (! dims)
                return out;
            if (! vectorA)
                dims->push_back (a[a.size() - 2]);
            if (! vectorB)
                dims->push_back (b.back());
            out.dims = dims;
            return out;
        }
        if (n.op == "Gemm")
        {
            // The rows come from the first matrix and the columns from the second; a transposed
            // one supplies its other dimension. A [3, 4] first matrix with transA set gives 4
            // rows.
            if (first->dims && first->dims->size() == 2 && second != nullptr && second->dims && second->dims->size() == 2)
                out.dims = std::vector<double> { (*first->dims)[attrInt ("transA", 0) != 0 ? 1 : 0],
                                                 (*second->dims)[attrInt ("transB", 0) != 0 ? 0 : 1] };
            return out;
        }
        if (n.op == "Expand")
        {
            if (const auto* shape = valuesOf (scope, n, 1))
            {
                Known target;
                target.dims = *shape;
                Known input = *first;
                if (! input.dims)
                    input.dims = std::vector<double>(); // an unknown input is at least one element
                // Expand broadcasts in both directions: an input of [3, 1] with a target of [2, 1,
                // 4] gives [2, 3, 4], larger than the target alone. If the two do not fit, the
                // target still serves as the size.
                out.dims = broadcast ({ &input, &target });
                if (! out.dims)
                    out.dims = *shape;
            }
            return out;
        }
        if (n.op == "Tile")
        {
            const auto* repeats = valuesOf (scope, n, 1);
            if (repeats != nullptr)
            {
                // Unknown dimensions are taken as ones, so the result is the least the repeats can
                // make. With [2, 3] and repeats of [1, 4] it is [2, 12].
                std::vector<double> dims = first->dims.value_or (std::vector<double> (repeats->size(), 1.0));
                if (dims.size() == repeats->size())
                {
                    for (size_t i = 0; i < dims.size(); ++i)
                        dims[i] *= std::max (0.0, (*repeats)[i]);
                    out.dims = dims;
                }
                // A shape tiled from a shape: a vector repeated.
                if (values != nullptr && repeats->size() == 1 && (*repeats)[0] >= 0
                    && (double) values->size() * (*repeats)[0] <= (double) mostFoldedValues)
                {
                    std::vector<double> v;
                    for (int i = 0; i < (int) (*repeats)[0]; ++i)
                        v.insert (v.end(), values->begin(), values->end());
                    out.values = std::make_shared<const std::vector<double>> (std::move (v));
                }
            }
            return out;
        }
        if (n.op == "Gather")
        {
            const auto* indices = second;
            if (first->dims && indices != nullptr && indices->dims)
            {
                const auto rank = (int64_t) first->dims->size();
                auto axis = attrInt ("axis", 0);
                axis = axis < 0 ? axis + rank : axis;
                // The indices' own dimensions take the place of the chosen axis: data of [4, 10,
                // 6] gathered on axis 1 with indices of [2, 3] gives [4, 2, 3, 6]. An axis outside
                // the rank leaves the shape unknown.
                if (axis >= 0 && axis < rank)
                {
                    std::vector<double> dims (first->dims->begin(), first->dims->begin() + axis);
                    dims.insert (dims.end(), indices->dims->begin(), indices->dims->end());
                    dims.insert (dims.end(), first->dims->begin() + axis + 1, first->dims->end());
                    out.dims = dims;
                }
            }
            // Contents are flat lists, so picking by index is right only for one-dimensional data.
            // This is the usual way to take one size out of a Shape: index -1 in [1, 4, 512, 256]
            // becomes 3 and picks 256.
            if (values != nullptr && indices != nullptr && indices->values && (! first->dims || first->dims->size() <= 1))
            {
                std::vector<double> picked;
                const auto size = (double) values->size();
                for (auto index : *indices->values)
                {
                    index = index < 0 ? index + size : index;
                    // The test is negated to catch NaN too. One bad index gives up all contents
                    // but keeps the dimensions found above.
                    if (! (index >= 0 && index < size))
                        return out;
                    picked.push_back ((*values)[(size_t) index]);
                }
                out.values = std::make_shared<const std::vector<double>> (std::move (picked));
                if (! out.dims)
                    out.dims = std::vector<double> { (double) out.values->size() };
            }
            return out;
        }
        if (n.op == "Concat")
        {
            auto axis = attrInt ("axis", 0);
            std::vector<double> joined;
            bool allValues = true;
            std::optional<std::vector<double>> dims;
            // Contents and dimensions are followed side by side, as either may be known without
            // the other. Each is lost for good at the first part that lacks it, and the loop ends
            // early once both are gone.
            for (size_t i = 0; i < n.inputs.size(); ++i)
            {
                const auto* part = find (scope, n, i);
                // The length is tested before a part is appended, so the list can pass the limit
                // by one part; the test after the loop then drops it.
                allValues = allValues && part != nullptr && part->values && joined.size() <= mostFoldedValues;
                if (allValues)
                    joined.insert (joined.end(), part->values->begin(), part->values->end());
                if (part == nullptr || ! part->dims || (i > 0 && (! dims || dims->size() != part->dims->size())))
                {
                    dims.reset();
                    if (! allValues)
                        break;
                    continue;
                }
                const auto rank = (int64_t) part->dims->size();
                const auto a = axis < 0 ? axis + rank : axis;
                if (a < 0 || a >= rank)
                    return out;
                if (i == 0)
                    dims = *part->dims;
                else
                    (*dims)[(size_t) a] += (*part->dims)[(size_t) a];
            }
            out.dims = dims;
            if (allValues && joined.size() <= mostFoldedValues)
            {
                out.values = std::make_shared<const std::vector<double>> (std::move (joined));
                out.dims = std::vector<double> { (double) out.values->size() };
            }
            return out;
        }
        if (isOneOf (n.op, { "Reshape", "Squeeze", "Unsqueeze", "Flatten" }))
        {
            // These operators change the shape and leave the order of the elements alone, so the
            // contents pass on as they are, shared and not copied.
            out.values = first->values;
            // The new shape is computed only when a 0 in it means keeping the input's dimension;
            // with allowzero set, a 0 would be a real zero. Otherwise the dimensions come from the
            // contents or stay unknown.
            if (n.op == "Reshape")
                if (const auto* shape = valuesOf (scope, n, 1); shape && first->dims && attrInt ("allowzero", 0) == 0)
                    out.dims = reshaped (*first->dims, *shape);
            if (out.values && ! out.dims)
                out.dims = std::vector<double> { (double) out.values->size() };
            return out;
        }
        if (n.op == "Transpose")
        {
            if (first->dims)
            {
                // Without perm the order is reversed. With perm [2, 0, 1], [2, 3, 4] becomes [4,
                // 2, 3]. The contents are not passed on, as a transposition may change their
                // order.
                const auto perm = integersOf (attr ("perm"));
                auto dims = *first->dims;
                if (! perm)
                    std::reverse (dims.begin(), dims.end());
                else if (perm->size() == dims.size())
                    for (size_t i = 0; i < dims.size(); ++i)
                        if ((*perm)[i] >= 0 && (*perm)[i] < (double) dims.size())
                            dims[i] = (*first->dims)[(size_t) (*perm)[i]];
                out.dims = dims;
            }
            return out;
        }
        // Without known contents a Slice ends at the last return of this method, with its
        // dimensions unknown.
        if (n.op == "Slice" && values != nullptr)
            return slice (n, scope, *first, call);
        if (isOneOf (n.op, { "ReduceProd", "ReduceSum", "ReduceMax", "ReduceMin" }) && values != nullptr && ! values->empty())
        {
            // A product starts at 1 and a sum at 0; for the largest and smallest the first element
            // is the start, which is why an empty list is excluded above.
            double r = n.op == "ReduceProd" ? 1.0 : n.op == "ReduceSum" ? 0.0 : values->front();
            for (const auto x : *values)
                r = n.op == "ReduceProd" ? r * x : n.op == "ReduceSum" ? r + x : n.op == "ReduceMax" ? std::max (r, x) : std::min (r, x);
            return folded ({ r }, first->type);
        }
        if (n.op == "ConvTranspose")
            return convTranspose (n, scope, call);
        if (n.op == "Range" && values != nullptr && values->size() == 1)
        {
            const auto* limit = valuesOf (scope, n, 1);
            const auto* delta = valuesOf (scope, n, 2);
            // Without a known limit the count is not known either (countMade's 0 means "nothing known").
            const auto made = limit != nullptr ? countMade (n, scope, call) : -1.0;
            // The count is bounded before it becomes an int or a loop limit; a NaN or negative
            // count fails here too. Start 2, limit 10 and step 3 make ceil(8 / 3) = 3 numbers: 2,
            // 5, 8.
            if (made >= 0.0 && made <= (double) mostFoldedValues && delta != nullptr && delta->size() == 1)
            {
                std::vector<double> v;
                for (int i = 0; i < (int) made; ++i)
                    v.push_back ((*values)[0] + i * (*delta)[0]);
                return folded (std::move (v), first->type);
            }
        }
        // For the operators named here the type is kept, as countMade may know how many elements
        // they make and node() multiplies that by the element's size. Other operators end as
        // wholly unknown.
        return Known { isOneOf (n.op, { "Range", "Resize", "Upsample", "Pad", "OneHot" }) ? out.type : 0, {}, {} };
    }

    static std::shared_ptr<const std::vector<double>> arithmetic (std::string_view op, const std::vector<double>& a,
                                                                  const std::vector<double>& b, bool integral)
    {
        // The lists must have equal length, or one of them a single number that is used for each
        // element of the other. Anything else gives null, so no index runs past a list.
        if (a.empty() || b.empty() || (a.size() != b.size() && a.size() != 1 && b.size() != 1))
            return {};
        std::vector<double> v (std::max (a.size(), b.size()));
        for (size_t i = 0; i < v.size(); ++i)
        {
            const auto x = a[a.size() == 1 ? 0 : i], y = b[b.size() == 1 ? 0 : i];
            v[i] = op == "Add" ? x + y : op == "Sub" ? x - y : op == "Mul" ? x * y : op == "Max" ? std::max (x, y)
                   : op == "Min" ? std::min (x, y) : op == "Pow" ? std::pow (x, y) : x / y;
            // Integer division cuts towards zero, 7 / 2 giving 3 and -7 / 2 giving -3. As the
            // numbers are doubles, a divisor of zero yields infinity or NaN instead of stopping
            // the program.
            if (op == "Div" && integral)
                v[i] = std::trunc (v[i]);
        }
        return std::make_shared<const std::vector<double>> (std::move (v));
    }

    // Reshape's target: 0 keeps the input's dimension, one -1 takes what is left.
    static std::optional<std::vector<double>> reshaped (const std::vector<double>& input, const std::vector<double>& shape)
    {
        std::vector<double> dims = shape;
        double known = 1.0;
        int open = -1;
        for (size_t i = 0; i < dims.size(); ++i)
        {
            // A 0 beyond the input's rank has no dimension to copy and stays 0. For an input of
            // [2, 3, 4] and a shape of [0, -1], the first becomes 2, known is 2 and the open one
            // gets 24 / 2 = 12.
            if (dims[i] == 0.0 && i < input.size())
                dims[i] = input[i];
            // Only the first -1 is open. A second one, or another negative number, falls through
            // to the last branch and makes the result unknown.
            if (dims[i] == -1.0 && open < 0)
                open = (int) i;
            else if (dims[i] >= 0.0)
                known *= dims[i];
            else
                return std::nullopt;
        }
        if (open >= 0)
        {
            // With a zero among the known dimensions the open one cannot be worked out, and the
            // division below would be by zero.
            if (known == 0.0)
                return std::nullopt;
            dims[(size_t) open] = std::floor (product (input) / known);
        }
        return dims;
    }

    // The output of ConvTranspose, with unknown input dimensions taken as 1 (the least it can be).
    Known convTranspose (const Node& n, const Scope& scope, const Call* call) const
    {
        Known out;
        const auto* x = find (scope, n, 0);
        const auto* w = find (scope, n, 1);
        out.type = x != nullptr ? x->type : 0;
        // The weights have two dimensions, for channels, ahead of the spatial ones, so fewer than
        // three leave no spatial axis and only the type is reported.
        if (w == nullptr || ! w->dims || w->dims->size() < 3)
            return out;
        const auto spatial = w->dims->size() - 2;
        const auto list = [&] (std::string_view name, double fallback) {
            // A missing or short list is filled with the operator's default, so the loop below can
            // index it for each spatial axis. pads needs two entries for each axis, the beginnings
            // first and then the ends.
            auto v = integersOf (attribute (n, name, call)).value_or (std::vector<double>());
            v.resize (name == "pads" ? 2 * spatial : spatial, fallback);
            return v;
        };
        const auto strides = list ("strides", 1.0), dilations = list ("dilations", 1.0), pads = list ("pads", 0.0),
                   extra = list ("output_padding", 0.0);
        const auto* groupAttribute = attribute (n, "group", call);
        const double group = groupAttribute != nullptr && groupAttribute->hasInteger ? (double) groupAttribute->integer : 1.0;
        // The batch size comes from the input, the channels from the weights: their second
        // dimension counts the output channels of one group.
        std::vector<double> dims { x != nullptr && x->dims && x->dims->size() == spatial + 2 ? (*x->dims)[0] : 1.0,
                                   (*w->dims)[1] * group };
        const auto shape = integersOf (attribute (n, "output_shape", call));
        for (size_t i = 0; i < spatial; ++i)
        {
            const double in = x != nullptr && x->dims && x->dims->size() == spatial + 2 ? (*x->dims)[i + 2] : 1.0;
            // An explicit output_shape overrides the formula. Otherwise, with an input of 100,
            // stride 4, kernel 8 and pads of 2 and 2, the size is 4 * 99 + 0 + 7 * 1 + 1 - 2 - 2 =
            // 400.
            const double size = shape && shape->size() == spatial
                                    ? (*shape)[i]
                                    : strides[i] * (in - 1.0) + extra[i] + ((*w->dims)[i + 2] - 1.0) * dilations[i] + 1.0
                                          - pads[i] - pads[i + spatial];
            dims.push_back (std::max (0.0, size));
        }
        out.dims = dims;
        return out;
    }

    // The fewest elements the node's output can have, for operators whose size comes from values more than
    // from shapes; 0 when constants do not tell.
    double countMade (const Node& n, const Scope& scope, const Call* call) const
    {
        const auto* first = find (scope, n, 0);
        // An unknown input counts as one element, so the products below stay lower bounds.
        const double firstCount = first != nullptr ? first->count() : 1.0;
        if (n.op == "Range")
        {
            const auto *start = valuesOf (scope, n, 0), *limit = valuesOf (scope, n, 1), *delta = valuesOf (scope, n, 2);
            // The count can come out negative for a range that runs the wrong way; such a number
            // passes the size limit, and infer does not turn it into a list.
            if (start && limit && delta && start->size() == 1 && limit->size() == 1 && delta->size() == 1)
                return std::ceil (((*limit)[0] - (*start)[0]) / (*delta)[0]);
        }
        if (n.op == "Resize" || n.op == "Upsample")
        {
            // Explicit sizes come first, then scale factors: input 2 in the four-input form, input
            // 1 for Upsample and the two-input form, and an attribute in the oldest one. For [1,
            // 4, 100, 100] and scales of [1, 1, 2, 2] the count is 40000 * 4 = 160000.
            if (const auto* sizes = valuesOf (scope, n, 3))
                return product (*sizes);
            if (const auto* scales = valuesOf (scope, n, n.op == "Upsample" || n.inputs.size() == 2 ? 1 : 2))
                return product (*scales) * firstCount;
            if (const auto* scales = attribute (n, "scales", call))
                return product (scales->floats) * firstCount;
        }
        if (n.op == "Pad")
        {
            // The pads may be an input or, in older models, an attribute. A list that is present
            // but whose contents are unknown leaves the count at 0.
            auto pads = valuesOf (scope, n, 1) != nullptr ? std::optional<std::vector<double>> (*valuesOf (scope, n, 1))
                                                          : integersOf (attribute (n, "pads", call));
            if (pads && pads->size() % 2 == 0)
            {
                const auto axes = pads->size() / 2;
                double count = 1.0;
                for (size_t i = 0; i < axes; ++i)
                {
                    const double dim = first != nullptr && first->dims && first->dims->size() == axes ? (*first->dims)[i] : 1.0;
                    // The entry for an axis's end lies a full set of axes behind the one for its
                    // beginning. [1, 10] with pads of [0, 2, 0, 3] gives 1 * (10 + 2 + 3) = 15.
                    // Negative pads crop, but not below zero.
                    count *= std::max (0.0, dim + (*pads)[i] + (*pads)[i + axes]);
                }
                return count;
            }
        }
        // OneHot adds an axis of this depth, so each index of the input turns into depth elements.
        if (n.op == "OneHot")
            if (const auto* depth = valuesOf (scope, n, 1); depth && depth->size() == 1)
                return (*depth)[0] * firstCount;
        if (n.op == "RandomNormal" || n.op == "RandomUniform")
            if (const auto shape = integersOf (attribute (n, "shape", call)))
                return product (*shape);
        return 0.0;
    }

    // Cuts a known list by one start, one end and an optional step. When something about the cut
    // is unknown, it returns only the element type. The caller must have made sure that
    // data.values is set.
    Known slice (const Node& n, const Scope& scope, const Known& data, const Call* call) const
    {
        const auto& v = *data.values;
        Known none;
        none.type = data.type;
        double step = 1.0;
        const auto* starts = valuesOf (scope, n, 1);
        const auto* ends = valuesOf (scope, n, 2);
        const auto* steps = valuesOf (scope, n, 4);
        std::vector<double> startAttribute, endAttribute;
        // In its older form the operator has the data as its sole input and carries starts and
        // ends as attributes. Their values are copied into the two local lists so that the code
        // below reads both forms through the same pointers.
        if (n.inputs.size() == 1)
        {
            const auto s = integersOf (attribute (n, "starts", call));
            const auto e = integersOf (attribute (n, "ends", call));
            if (! s || ! e)
                return none;
            startAttribute = *s;
            endAttribute = *e;
            starts = &startAttribute;
            ends = &endAttribute;
        }
        // A steps input that is present but unknown must not be taken for the default of 1, as the
        // result would be a wrong constant; with four inputs or fewer there is no steps input and
        // 1 is right.
        if (starts == nullptr || ends == nullptr || starts->size() != 1 || ends->size() != 1
            || (n.inputs.size() > 4 && (steps == nullptr || steps->size() != 1)))
            return none;
        if (steps != nullptr)
            step = (*steps)[0];
        if (step == 0 || v.empty())
            return none;
        const auto size = (double) v.size();
        const auto place = [size, step] (double at, bool isEnd) {
            // Negative places count from the end, then all are pulled into range, which also
            // handles the huge ends that mean to the end. Going backwards, the end may be -1, just
            // before the first element: [1, 4, 512, 256] from -1 to a very low end in steps of -1
            // gives [256, 512, 4, 1].
            at = at < 0 ? at + size : at;
            return step > 0 ? std::clamp (at, 0.0, size) : std::clamp (at, isEnd ? -1.0 : 0.0, size - 1.0);
        };
        const auto start = place ((*starts)[0], false), end = place ((*ends)[0], true);
        std::vector<double> picked;
        for (double i = start; step > 0 ? i < end : i > end; i += step)
        {
            // Keeps the conversion to an index within the list and the result within the folding
            // limit, whatever start and step are.
            if (i < 0 || i >= size || picked.size() >= mostFoldedValues)
                return none;
            picked.push_back (v[(size_t) i]);
        }
        return folded (std::move (picked), data.type);
    }

    // The limit for any single tensor, not for their sum.
    double maxBytes;
    size_t maxParts;
    size_t expandedParts = 0;
    // Numbers kept in all scopes so far, counted again for each value that holds them even when
    // the list behind them is shared.
    size_t foldedInAll = 0;
    double sparseInAll = 0.0;
    std::vector<double> inputDims;
    bool inputSeen = false;
    // Filled completely before the walk begins and not changed during it; callFunction relies on
    // references into it while bodies call further functions.
    std::unordered_map<std::string, Function> functions;
    juce::String problem;
};
} // namespace

juce::String checkModelGraph (std::string_view model, const std::vector<int64_t>& inputDims, double maxTensorBytes,
                              size_t maxParts)
{
    // A new checker for each call, so nothing carries over between models and calls do not share
    // state. The returned sentence owns its text and may outlive the model's bytes.
    return GraphChecker (maxTensorBytes, inputDims, maxParts).model (model);
}

juce::String readModelMetadata (std::string_view model, size_t longestEntry, const std::vector<std::string>& wanted,
                                std::map<std::string, std::string>& found)
{
    // The runtime keeps every entry in a table of its own when it makes the session.
    constexpr size_t mostEntries = 1024;
    // Counts all entries, wanted or not, because the cost it bounds does not depend on which ones
    // this program asks for.
    size_t entries = 0;
    ProtoReader reader (model);
    // Reads only the top level of the model: the graph is passed over by its length without being
    // looked into, so this is quick for a large file.
    for (Field f; reader.next (f);)
    {
        if (f.number != 14 || f.wire != 2)
            continue;
        if (++entries > mostEntries)
            return "The stem model's description has more than " + juce::String ((int) mostEntries) + " entries" + unusable;
        std::string_view key, value;
        ProtoReader entry (f.bytes);
        for (Field e; entry.next (e);)
        {
            // Each length is known before the text is touched: nothing longer than the bound is copied.
            if ((e.number == 1 || e.number == 2) && e.bytes.size() > longestEntry)
                return "The stem model's description is too long" + unusable;
            if (e.number == 1)
                key = e.bytes;
            else if (e.number == 2)
                value = e.bytes;
        }
        if (entry.failed())
            return damagedSentence;
        // Only wanted keys are copied; a key that occurs twice keeps its later value, and one that
        // is missing gets no entry. found is not cleared first and may already hold entries when a
        // refusal is returned, so it should be used only if the result is empty.
        if (std::find (wanted.begin(), wanted.end(), key) != wanted.end())
            found[std::string (key)] = std::string (value);
    }
    // Asked after the loop because damage ends it just as the end of the file does; without this a
    // cut-off model would pass with whatever entries came before the cut.
    if (reader.failed())
        return damagedSentence;
    return {};
}
} // namespace vt
