/*
 * Turns a textual condition into a tree and evaluates that tree against a map of state values. The
 * text passes through three stages: the lexer cuts it into tokens ending in an End token, the
 * recursive-descent parser builds immutable nodes from them, and the evaluator walks the nodes,
 * looking up key paths in the state. Syntax errors surface only in parse(), which reports the
 * first one with its position; evaluation has no error path, and missing keys or mismatched types
 * simply yield nil or false. A constructed predicate therefore relies on having a non-null root.
 */
#include "RepresentationPredicate.h"

#include <QList>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessary {

namespace {

enum class Op { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, In };

// One side of a comparison. isKeyPath decides which field counts: keyPath is looked up in the
// state at evaluation, while literal is fixed at parse time and may be a whole list.
struct Operand {
    bool isKeyPath = false;
    QStringList keyPath;
    QVariant literal;
};

} // namespace

// Built by the parser and then shared as const, so evaluating a predicate changes nothing in it.
struct RepresentationPredicate::Node {
    enum class Kind { Constant, Not, And, Or, Compare };
    Kind kind = Kind::Constant;
    // Read for Constant nodes alone.
    bool constant = false;
    // The operand of Not; the operands of And and Or, in order (a chain of one operator is one node,
    // so a long chain neither nests nor recurses).
    std::vector<std::shared_ptr<const Node>> children;
    // The operator and both operands have meaning for Compare nodes alone; the other kinds leave
    // them at their defaults.
    Op op = Op::Equal;
    Operand lhs;
    Operand rhs;
};

using Node = RepresentationPredicate::Node;
using NodePtr = std::shared_ptr<const Node>;

namespace {

// ---- tokens

struct Token {
    // EscapedName is a name written with a leading '#'. It is kept apart from Name so that keyword
    // tests do not match it and a reserved word can serve as a key.
    enum class Kind { End, LParen, RParen, LBrace, RBrace, Comma, Dot, Operator, Name, EscapedName, String, Number };
    Kind kind = Kind::End;
    QString text; // operator spelling, name, string contents or number text
    // Offset in the source text in UTF-16 units, counted from zero, used for error messages.
    qsizetype position = 0;
};

bool isNameStart(QChar c)
{
    return c.isLetter() || c == u'_';
}
// The hyphen belongs to names, so a-b is one key and a-1 is too; there is no subtraction.
bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'-';
}
// Accepts ASCII digits only, unlike isNameChar, which also takes digits of other scripts.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Holds a reference to the text, which must outlive the lexer.
class Lexer {
public:
    explicit Lexer(const QString& text)
        : m_text(text)
    {
    }

    // On success the last token is End, even for blank text. On failure the error is set and out
    // may already hold the tokens read before it.
    bool run(std::vector<Token>& out, QString& error)
    {
        const qsizetype n = m_text.size();
        qsizetype i = 0;
        while (true) {
            while (i < n && m_text[i].isSpace())
                ++i;
            Token t;
            t.position = i;
            if (i >= n) {
                // The parser reads without bounds checks and depends on this closing token.
                out.push_back(t);
                return true;
            }
            const QChar c = m_text[i];
            // At the end of the text this is a null character, which is neither a digit nor a name
            // start, so the lookahead tests below simply fail.
            const QChar next = i + 1 < n ? m_text[i + 1] : QChar();
            if (c == u'(' || c == u')' || c == u'{' || c == u'}' || c == u',') {
                t.kind = c == u'(' ? Token::Kind::LParen
                    : c == u')'    ? Token::Kind::RParen
                    : c == u'{'    ? Token::Kind::LBrace
                    : c == u'}'    ? Token::Kind::RBrace
                                   : Token::Kind::Comma;
                ++i;
            } else if (c == u'.' && !isDigit(next)) {
                // A dot counts as a path separator unless a digit follows: a.b gives name, dot,
                // name, but .5 is read as a number.
                t.kind = Token::Kind::Dot;
                ++i;
            } else if (c == u'"' || c == u'\'') {
                t.kind = Token::Kind::String;
                ++i;
                bool closed = false;
                while (i < n) {
                    const QChar s = m_text[i++];
                    // Only the quote that opened the string closes it, so the other kind can
                    // appear inside without a backslash.
                    if (s == c) {
                        closed = true;
                        break;
                    }
                    if (s == u'\\') {
                        // A backslash as the last character leaves the string open, which is
                        // reported as unterminated below.
                        if (i >= n) break;
                        const QChar e = m_text[i++];
                        if (e == u'n')
                            t.text += u'\n';
                        else if (e == u't')
                            t.text += u'\t';
                        else if (e == u'"' || e == u'\'' || e == u'\\')
                            t.text += e;
                        else {
                            // Both the backslash and the character after it have been consumed, so
                            // i - 2 points back at the backslash.
                            error = QStringLiteral("unknown escape \\%1 at %2").arg(e).arg(i - 2);
                            return false;
                        }
                    } else {
                        t.text += s;
                    }
                }
                if (!closed) {
                    error = QStringLiteral("unterminated string at %1").arg(t.position);
                    return false;
                }
            } else if (isDigit(c) || (c == u'-' && (isDigit(next) || next == u'.')) || (c == u'.' && isDigit(next))) {
                t.kind = Token::Kind::Number;
                qsizetype j = i;
                if (m_text[j] == u'-') ++j;
                const qsizetype intStart = j;
                while (j < n && isDigit(m_text[j]))
                    ++j;
                // One digit on either side of the point is enough: 5. and .5 pass this check,
                // while -. does not.
                bool digits = j > intStart;
                if (j < n && m_text[j] == u'.') {
                    ++j;
                    const qsizetype fracStart = j;
                    while (j < n && isDigit(m_text[j]))
                        ++j;
                    digits = digits || j > fracStart;
                }
                if (digits && j < n && (m_text[j] == u'e' || m_text[j] == u'E')) {
                    // The exponent is scanned with its own index, and j moves on only once a digit
                    // has been found. 1e+5 is taken whole; 1e is an error rather than the number 1
                    // followed by a name.
                    qsizetype k = j + 1;
                    if (k < n && (m_text[k] == u'+' || m_text[k] == u'-')) ++k;
                    const qsizetype expStart = k;
                    while (k < n && isDigit(m_text[k]))
                        ++k;
                    if (k == expStart) {
                        error = QStringLiteral("malformed number at %1").arg(i);
                        return false;
                    }
                    j = k;
                }
                // A number must not run into a name character, so 12abc is rejected, and so is
                // 1-2, because the hyphen is a name character.
                if (!digits || (j < n && isNameChar(m_text[j]))) {
                    error = QStringLiteral("malformed number at %1").arg(i);
                    return false;
                }
                t.text = m_text.mid(i, j - i);
                i = j;
            } else if (isNameStart(c) || (c == u'#' && isNameStart(next))) {
                // The '#' itself is left out of the token text, so #in yields the key in.
                t.kind = c == u'#' ? Token::Kind::EscapedName : Token::Kind::Name;
                qsizetype j = c == u'#' ? i + 1 : i;
                const qsizetype start = j;
                while (j < n && isNameChar(m_text[j]))
                    ++j;
                t.text = m_text.mid(start, j - start);
                i = j;
            } else {
                // Two-character spellings come before their one-character prefixes because the
                // first match wins. With "<" ahead of "<=", the text x <= 3 would split into "<"
                // and "=".
                static const char* const operators[]
                    = { "==", "!=", "<>", "<=", "=<", ">=", "=>", "&&", "||", "=", "<", ">", "!" };
                bool matched = false;
                for (const char* op : operators) {
                    const QLatin1StringView spelling(op);
                    if (QStringView(m_text).mid(i).startsWith(spelling)) {
                        t.kind = Token::Kind::Operator;
                        t.text = spelling;
                        i += spelling.size();
                        matched = true;
                        break;
                    }
                }
                if (!matched) {
                    error = QStringLiteral("unexpected character '%1' at %2").arg(c).arg(i);
                    return false;
                }
            }
            out.push_back(t);
        }
    }

private:
    const QString& m_text;
};

// ---- parser

constexpr int maxDepth = 64;

// Grammar from loosest to tightest: OR, AND, NOT, then a parenthesised predicate, a constant or a
// comparison. A parse method that returns null, nullopt or false has already recorded an error.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens)
        : m_tokens(std::move(tokens))
    {
    }

    NodePtr parseAll(QString& error)
    {
        NodePtr root = parseOr(0);
        // A complete predicate followed by more tokens is an error: x == 1 y stops at y.
        if (root && peek().kind != Token::Kind::End) fail(QStringLiteral("unexpected %1").arg(describe(peek())));
        if (!m_error.isEmpty()) {
            error = m_error;
            return nullptr;
        }
        return root;
    }

private:
    const Token& peek() const { return m_tokens[m_pos]; }
    // Does not step past the End token, so peek() stays valid however often this is called. The
    // vector is not changed during parsing, so a reference from peek() also remains usable after
    // take().
    const Token& take() { return m_tokens[m_pos < m_tokens.size() - 1 ? m_pos++ : m_pos]; }

    bool isKeyword(const Token& t, const char* word) const
    {
        // Keywords match in any letter case, and only as plain names.
        return t.kind == Token::Kind::Name && t.text.compare(QLatin1StringView(word), Qt::CaseInsensitive) == 0;
    }
    bool isOperator(const Token& t, const char* spelling) const
    {
        return t.kind == Token::Kind::Operator && t.text == QLatin1StringView(spelling);
    }

    static QString describe(const Token& t)
    {
        switch (t.kind) {
        case Token::Kind::End:
            return QStringLiteral("end of predicate");
        case Token::Kind::String:
            return QStringLiteral("string at %1").arg(t.position);
        default:
            return QStringLiteral("'%1' at %2")
                .arg(t.kind == Token::Kind::LParen           ? QStringLiteral("(")
                        : t.kind == Token::Kind::RParen      ? QStringLiteral(")")
                        : t.kind == Token::Kind::LBrace      ? QStringLiteral("{")
                        : t.kind == Token::Kind::RBrace      ? QStringLiteral("}")
                        : t.kind == Token::Kind::Comma       ? QStringLiteral(",")
                        : t.kind == Token::Kind::Dot         ? QStringLiteral(".")
                        : t.kind == Token::Kind::EscapedName ? QStringLiteral("#") + t.text
                                                             : t.text)
                .arg(t.position);
        }
    }

    NodePtr fail(const QString& message)
    {
        // The first error is kept because it lies closest to the cause; later ones from enclosing
        // levels are ignored. The null result lets node-returning callers write return fail(...).
        if (m_error.isEmpty()) m_error = message;
        return nullptr;
    }

    // operand { operator operand }, as one node with every operand (the operand alone without an
    // operator).
    template <class Operand>
    NodePtr parseChain(Node::Kind kind, const char* keyword, const char* spelling, int depth, Operand operand)
    {
        // The depth is passed on unchanged, so the length of a chain does not count towards the
        // nesting limit. x == 1 OR y == 2 OR z == 3 becomes one Or node with three children.
        NodePtr first = operand(depth);
        // Without an operator the operand is returned as it is, so And and Or nodes have at least
        // two children.
        if (!first || !(isKeyword(peek(), keyword) || isOperator(peek(), spelling))) return first;
        auto n = std::make_shared<Node>();
        n->kind = kind;
        n->children.push_back(std::move(first));
        while (isKeyword(peek(), keyword) || isOperator(peek(), spelling)) {
            take();
            NodePtr next = operand(depth);
            if (!next) return nullptr;
            n->children.push_back(std::move(next));
        }
        return n;
    }

    // Each operand is a full AND chain, so AND binds tighter: x == 1 OR y == 2 AND z == 3 is read
    // as x == 1 OR (y == 2 AND z == 3).
    NodePtr parseOr(int depth)
    {
        return parseChain(Node::Kind::Or, "OR", "||", depth, [this](int d) { return parseAnd(d); });
    }

    NodePtr parseAnd(int depth)
    {
        return parseChain(Node::Kind::And, "AND", "&&", depth, [this](int d) { return parseNot(d); });
    }

    NodePtr parseNot(int depth)
    {
        // Each NOT and each opening parenthesis adds one level. 64 nested parentheses are accepted
        // and the 65th fails, which bounds the recursion here and later in evaluateNode().
        if (depth > maxDepth) return fail(QStringLiteral("nested too deeply at %1").arg(peek().position));
        const Token& t = peek();
        if (isKeyword(t, "NOT") || isOperator(t, "!")) {
            take();
            // NOT takes the next single term, not the rest of the chain: NOT x == 1 AND y == 2
            // means (NOT x == 1) AND y == 2.
            NodePtr inner = parseNot(depth + 1);
            if (!inner) return nullptr;
            auto n = std::make_shared<Node>();
            n->kind = Node::Kind::Not;
            n->children.push_back(std::move(inner));
            return n;
        }
        if (t.kind == Token::Kind::LParen) {
            take();
            // Parentheses enclose whole predicates, not operands, so (x) == 1 fails at the closing
            // parenthesis, where a comparison operator is expected. They leave no node of their
            // own.
            NodePtr inner = parseOr(depth + 1);
            if (!inner) return nullptr;
            if (peek().kind != Token::Kind::RParen)
                return fail(QStringLiteral("expected ')' but found %1").arg(describe(peek())));
            take();
            return inner;
        }
        if (isKeyword(t, "TRUEPREDICATE") || isKeyword(t, "FALSEPREDICATE")) {
            auto n = std::make_shared<Node>();
            n->kind = Node::Kind::Constant;
            n->constant = isKeyword(t, "TRUEPREDICATE");
            take();
            return n;
        }
        return parseComparison();
    }

    // The tokens "!", "&&" and "||" are operators to the lexer but not comparisons, so they leave
    // op empty and end in the error.
    std::optional<Op> parseOperator()
    {
        const Token& t = peek();
        std::optional<Op> op;
        if (isKeyword(t, "IN"))
            op = Op::In;
        else if (t.kind == Token::Kind::Operator) {
            const QString& s = t.text;
            if (s == u"==" || s == u"=")
                op = Op::Equal;
            else if (s == u"!=" || s == u"<>")
                op = Op::NotEqual;
            else if (s == u"<")
                op = Op::Less;
            else if (s == u"<=" || s == u"=<")
                op = Op::LessEqual;
            else if (s == u">")
                op = Op::Greater;
            else if (s == u">=" || s == u"=>")
                op = Op::GreaterEqual;
        }
        if (op)
            take();
        else
            fail(QStringLiteral("expected a comparison operator but found %1").arg(describe(t)));
        return op;
    }

    NodePtr parseComparison()
    {
        auto n = std::make_shared<Node>();
        n->kind = Node::Kind::Compare;
        // Either side may be a key path or a literal, so 3 < count is as valid as count > 3.
        if (!parseOperand(n->lhs)) return nullptr;
        const auto op = parseOperator();
        if (!op) return nullptr;
        n->op = *op;
        if (!parseOperand(n->rhs)) return nullptr;
        return n;
    }

    // A literal; nullopt (with the error set) when the token is not one.
    std::optional<QVariant> parseLiteral()
    {
        const Token& t = peek();
        if (t.kind == Token::Kind::String) {
            take();
            return QVariant(t.text);
        }
        if (t.kind == Token::Kind::Number) {
            take();
            bool ok = false;
            const bool integral = !t.text.contains(u'.') && !t.text.contains(u'e') && !t.text.contains(u'E');
            if (integral) {
                // An integer too large for qint64 is not an error but falls through to double:
                // 9223372036854775807 stays exact, while 9223372036854775808 becomes a double.
                const qint64 v = t.text.toLongLong(&ok);
                if (ok) return QVariant(v);
            }
            const double d = t.text.toDouble(&ok);
            // Refuses values beyond the range of double, such as 1e999, so no infinite literal
            // enters the tree.
            if (!ok || !std::isfinite(d)) {
                fail(QStringLiteral("number out of range at %1").arg(t.position));
                return std::nullopt;
            }
            return QVariant(d);
        }
        if (isKeyword(t, "TRUE") || isKeyword(t, "YES")) {
            take();
            return QVariant(true);
        }
        if (isKeyword(t, "FALSE") || isKeyword(t, "NO")) {
            take();
            return QVariant(false);
        }
        if (isKeyword(t, "NIL") || isKeyword(t, "NULL")) {
            take();
            // An invalid QVariant is also what resolve() returns for a missing key, so x == NIL
            // holds when x is absent.
            return QVariant();
        }
        fail(QStringLiteral("expected a value but found %1").arg(describe(t)));
        return std::nullopt;
    }

    // Tested without regard to case, like isKeyword(), so In and in are both reserved and need the
    // '#' form to be used as keys.
    static bool isReserved(const QString& name)
    {
        static const char* const words[] = { "AND", "OR", "NOT", "IN", "TRUE", "YES", "FALSE", "NO", "NIL", "NULL",
            "TRUEPREDICATE", "FALSEPREDICATE" };
        for (const char* w : words)
            if (name.compare(QLatin1StringView(w), Qt::CaseInsensitive) == 0) return true;
        return false;
    }

    bool parseKey(QString& key)
    {
        const Token& t = peek();
        if (t.kind == Token::Kind::EscapedName || (t.kind == Token::Kind::Name && !isReserved(t.text))) {
            key = t.text;
            take();
            return true;
        }
        fail(QStringLiteral("expected a key but found %1").arg(describe(t)));
        return false;
    }

    bool parseOperand(Operand& out)
    {
        const Token& t = peek();
        if (t.kind == Token::Kind::LBrace) {
            take();
            QVariantList list;
            // An empty list {} is allowed, but a trailing comma is not, since a literal must
            // follow each comma. Elements are literals only: neither key paths nor nested lists.
            if (peek().kind != Token::Kind::RBrace) {
                while (true) {
                    const auto v = parseLiteral();
                    if (!v) return false;
                    list.append(*v);
                    if (peek().kind == Token::Kind::Comma) {
                        take();
                        continue;
                    }
                    break;
                }
            }
            if (peek().kind != Token::Kind::RBrace) {
                fail(QStringLiteral("expected '}' but found %1").arg(describe(peek())));
                return false;
            }
            take();
            out.literal = list;
            return true;
        }
        if (t.kind == Token::Kind::EscapedName || (t.kind == Token::Kind::Name && !isReserved(t.text))) {
            out.isKeyPath = true;
            QString key;
            // The result can be ignored because the condition above has already checked that this
            // token is a key.
            parseKey(key);
            out.keyPath.append(key);
            while (peek().kind == Token::Kind::Dot) {
                take();
                // Reserved words are refused after a dot as well: a.in fails, a.#in works.
                if (!parseKey(key)) return false;
                out.keyPath.append(key);
            }
            return true;
        }
        // Unescaped reserved words end up here, which is how TRUE or NIL becomes a value instead
        // of a key.
        const auto v = parseLiteral();
        if (!v) return false;
        out.literal = *v;
        return true;
    }

    std::vector<Token> m_tokens;
    size_t m_pos = 0;
    QString m_error;
};

// ---- evaluation

enum class ValueKind { Nil, Number, String, List, Map, Other };

// Groups the stored types into the kinds that can be compared with each other. Booleans count as
// numbers, so true equals 1, and both list types share one kind. A null QString is still a string,
// not nil.
ValueKind kindOf(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
        return ValueKind::Nil;
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return ValueKind::Number;
    case QMetaType::QString:
        return ValueKind::String;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return ValueKind::List;
    case QMetaType::QVariantMap:
        return ValueKind::Map;
    default:
        return v.isNull() && !v.isValid() ? ValueKind::Nil : ValueKind::Other;
    }
}

// Meaningful only for values of kind Number; booleans count as integral.
bool isIntegral(const QVariant& v)
{
    return v.typeId() != QMetaType::Double;
}

// -1, 0 or 1 for two numbers.
int compareNumbers(const QVariant& a, const QVariant& b)
{
    // Integers are compared as qint64 because double cannot separate neighbours above 2^53:
    // 9007199254740993 and 9007199254740992 would come out equal. ULongLong is excluded because
    // its upper half does not fit qint64.
    if (isIntegral(a) && isIntegral(b) && a.typeId() != QMetaType::ULongLong && b.typeId() != QMetaType::ULongLong) {
        const qint64 x = a.toLongLong();
        const qint64 y = b.toLongLong();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const double x = a.toDouble();
    const double y = b.toDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
}

bool valuesEqual(const QVariant& a, const QVariant& b)
{
    const ValueKind ka = kindOf(a);
    const ValueKind kb = kindOf(b);
    // Different kinds are unequal and nothing is converted, so the string "1" does not equal the
    // number 1.
    if (ka != kb) return false;
    switch (ka) {
    case ValueKind::Nil:
        return true;
    case ValueKind::Number: {
        // With a double on either side == decides directly, so NaN equals nothing, itself
        // included.
        if (!isIntegral(a) || !isIntegral(b)) return a.toDouble() == b.toDouble();
        return compareNumbers(a, b) == 0;
    }
    case ValueKind::String:
        return a.toString() == b.toString();
    case ValueKind::List: {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        // Lists are equal only with the same elements in the same order; elements are compared by
        // these same rules, so 1 matches 1.0 inside a list too.
        if (x.size() != y.size()) return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!valuesEqual(x[i], y[i])) return false;
        return true;
    }
    case ValueKind::Map: {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        // With equal sizes, finding each key of x in y is enough, as y then has no room for an
        // extra key.
        if (x.size() != y.size()) return false;
        for (auto it = x.cbegin(); it != x.cend(); ++it) {
            const auto other = y.constFind(it.key());
            if (other == y.cend() || !valuesEqual(it.value(), other.value())) return false;
        }
        return true;
    }
    case ValueKind::Other:
        // The type check comes first so that == does not convert between different types.
        return a.typeId() == b.typeId() && a == b;
    }
    return false;
}

// -1, 0, 1, or none when the two are not ordered.
std::optional<int> order(const QVariant& a, const QVariant& b)
{
    const ValueKind ka = kindOf(a);
    const ValueKind kb = kindOf(b);
    if (ka == ValueKind::Number && kb == ValueKind::Number) return compareNumbers(a, b);
    if (ka == ValueKind::String && kb == ValueKind::String) {
        // Compares by UTF-16 code unit, with case: "B" comes before "a", and "10" before "9".
        const int c = a.toString().compare(b.toString());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return std::nullopt;
}

// Walks the path one map at a time. With the state {a: {b: 3}}, a.b gives 3, while a.c (no such
// key) and a.b.c (3 is not a map) both give an invalid QVariant, which counts as nil.
QVariant resolve(const Operand& operand, const QVariantMap& state)
{
    if (!operand.isKeyPath) return operand.literal;
    QVariant current = QVariant(state);
    for (const QString& key : operand.keyPath) {
        if (current.typeId() != QMetaType::QVariantMap) return {};
        const QVariantMap map = current.toMap();
        const auto it = map.constFind(key);
        if (it == map.cend()) return {};
        current = *it;
    }
    return current;
}

bool compare(Op op, const QVariant& a, const QVariant& b)
{
    switch (op) {
    case Op::Equal:
        return valuesEqual(a, b);
    case Op::NotEqual:
        // The exact opposite of Equal, so a missing key satisfies x != 1.
        return !valuesEqual(a, b);
    case Op::Less:
        // An empty optional differs from -1, so unordered values give false. Ordering operators
        // are thus not complements: for a missing x, x >= 5 is false while NOT x < 5 is true.
        return order(a, b) == -1;
    case Op::LessEqual: {
        const auto o = order(a, b);
        return o && *o <= 0;
    }
    case Op::Greater:
        return order(a, b) == 1;
    case Op::GreaterEqual: {
        const auto o = order(a, b);
        return o && *o >= 0;
    }
    case Op::In: {
        const ValueKind kb = kindOf(b);
        if (kb == ValueKind::List) {
            // Membership uses valuesEqual(), so 1 IN {1.0, 2} is true while "1" IN {1, 2} is
            // false.
            const QVariantList list = b.toList();
            for (const QVariant& element : list)
                if (valuesEqual(a, element)) return true;
            return false;
        }
        // Between two strings IN is a case-sensitive substring test with the part on the left:
        // "ell" IN "hello" is true, and an empty string is found in any string.
        if (kb == ValueKind::String && kindOf(a) == ValueKind::String) return b.toString().contains(a.toString());
        return false;
    }
    }
    return false;
}

// Children are visited in order, and And and Or stop at the first one that settles the result.
bool evaluateNode(const Node& node, const QVariantMap& state)
{
    switch (node.kind) {
    case Node::Kind::Constant:
        return node.constant;
    case Node::Kind::Not:
        // Relies on the parser giving a Not node its one child.
        return !evaluateNode(*node.children.front(), state);
    case Node::Kind::And:
        return std::all_of(node.children.cbegin(), node.children.cend(),
            [&](const NodePtr& child) { return evaluateNode(*child, state); });
    case Node::Kind::Or:
        return std::any_of(node.children.cbegin(), node.children.cend(),
            [&](const NodePtr& child) { return evaluateNode(*child, state); });
    case Node::Kind::Compare:
        return compare(node.op, resolve(node.lhs, state), resolve(node.rhs, state));
    }
    return false;
}

} // namespace

// The root must not be null, as evaluate() dereferences it unchecked; parse() calls this only
// after a successful parse.
RepresentationPredicate::RepresentationPredicate(QString text, std::shared_ptr<const Node> root)
    : m_text(std::move(text))
    , m_root(std::move(root))
{
}

std::optional<RepresentationPredicate> RepresentationPredicate::parse(const QString& text, QString* error)
{
    std::vector<Token> tokens;
    QString message;
    NodePtr root;
    if (Lexer(text).run(tokens, message)) {
        // A lone End token means the text was empty or held nothing but white space.
        if (tokens.size() == 1)
            message = QStringLiteral("empty predicate");
        else
            root = Parser(std::move(tokens)).parseAll(message);
    }
    if (!root) {
        // Written on failure only, and the caller may pass null to ignore the reason. On success
        // the caller's string keeps its old contents.
        if (error) *error = message;
        return std::nullopt;
    }
    return RepresentationPredicate(text, std::move(root));
}

bool RepresentationPredicate::evaluate(const QVariantMap& state) const
{
    return evaluateNode(*m_root, state);
}

} // namespace tessary
