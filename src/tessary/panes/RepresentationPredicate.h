#pragma once
// The conditions of sidebar representations: a small predicate language evaluated against a
// dictionary of state values.
//
// Grammar (keywords are case-insensitive; white space separates tokens and is otherwise ignored):
//
//   predicate  := or
//   or         := and { ("OR" | "||") and }
//   and        := not { ("AND" | "&&") not }
//   not        := ("NOT" | "!") not
//               | "(" predicate ")"
//               | "TRUEPREDICATE" | "FALSEPREDICATE"
//               | operand operator operand
//   operator   := "==" | "=" | "!=" | "<>" | "<" | "<=" | "=<" | ">" | ">=" | "=>" | "IN"
//   operand    := keyPath | literal | "{" [ literal { "," literal } ] "}"
//   keyPath    := key { "." key }
//   key        := name | "#" name          a name is a letter or "_" followed by letters, digits,
//                                          "_" or "-"; "#" lets a keyword be used as a key ("#in")
//   literal    := string | number | "TRUE" | "YES" | "FALSE" | "NO" | "NIL" | "NULL"
//   string     := '"' ... '"' | "'" ... "'"   with the escapes \" \' \\ \n \t
//   number     := [ "-" ] digits [ "." digits ] [ ("e" | "E") [ "+" | "-" ] digits ]
//
// Anything else (functions, arithmetic, CONTAINS, BEGINSWITH, ANY, format arguments...) is a parse
// error. Parentheses nest at most 64 deep.
//
// Evaluation. A key path names a key of the state dictionary, and each further key a key of the
// dictionary found so far; a key that is missing, or a step into something that is not a dictionary,
// gives nil. Booleans are numbers (true is 1). Then:
//   ==, !=   nil equals only nil; numbers compare by value; strings exactly; lists element by element;
//            dictionaries key by key; values of different kinds are unequal. != is the negation of ==.
//   < <= > >=  numbers by value, strings by their UTF-16 code units; any other pair is false.
//   IN       true when the right side is a list with an element equal to the left side, or when both
//            sides are strings and the right one contains the left one; otherwise false.
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace tessary {

class RepresentationPredicate {
public:
    // None, with a description of the first error, when the text is outside the grammar.
    static std::optional<RepresentationPredicate> parse(const QString& text, QString* error = nullptr);

    bool evaluate(const QVariantMap& state) const;

    const QString& text() const { return m_text; }

    struct Node;

private:
    RepresentationPredicate(QString text, std::shared_ptr<const Node> root);
    QString m_text;
    std::shared_ptr<const Node> m_root;
};

} // namespace tessary
