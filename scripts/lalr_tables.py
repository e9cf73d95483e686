#!/usr/bin/env python3
"""LALR(1) table generator for the small grammars of the project.

Reads a grammar file (see src/vantu/input/json_grammar.txt) and writes a C++ header with the
action, default-reduction and goto tables. With --check it compares instead of writing and
fails when the checked-in header is stale.

Usage: lalr_tables.py GRAMMAR HEADER [--check]
"""
import re
import sys


def read_grammar(path):
    tokens = []
    rules = []  # (number, lhs, [symbols])
    for raw in open(path, encoding="utf-8"):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("%tokens"):
            tokens = re.findall(r'"([^"]*)"', line)
            continue
        m = re.match(r'^(\d+):\s*(\S+)\s*->\s*(.*)$', line)
        if not m:
            raise SystemExit("bad grammar line: " + line)
        symbols = re.findall(r'"[^"]*"|\S+', m.group(3))
        rules.append((int(m.group(1)), m.group(2), symbols))
    for i, r in enumerate(rules):
        if r[0] != i:
            raise SystemExit("rules must be numbered 0, 1, 2 ... in order")
    return tokens, rules


class Grammar:
    def __init__(self, tokens, rules):
        self.tokens = tokens
        self.rules = [(lhs, [s[1:-1] if s.startswith('"') else s for s in rhs]) for _, lhs, rhs in rules]
        self.terminal = set(tokens)
        self.start = next(i for i, (lhs, _) in enumerate(self.rules) if lhs == "$accept")
        self.nonterminals = []
        for lhs, _ in self.rules:
            if lhs != "$accept" and lhs not in self.nonterminals:
                self.nonterminals.append(lhs)
        for lhs, rhs in self.rules:
            for s in rhs:
                if s not in self.terminal and s not in self.nonterminals:
                    raise SystemExit("unknown symbol " + s)
        self._first()

    def _first(self):
        self.nullable = set()
        self.first = {n: set() for n in self.nonterminals + ["$accept"]}
        changed = True
        while changed:
            changed = False
            for lhs, rhs in self.rules:
                f = self.first_of(rhs)
                if not f[0] <= self.first[lhs]:
                    self.first[lhs] |= f[0]
                    changed = True
                if f[1] and lhs not in self.nullable:
                    self.nullable.add(lhs)
                    changed = True

    def first_of(self, symbols):
        """(first set, nullable) of a symbol sequence."""
        out = set()
        for s in symbols:
            if s in self.terminal:
                out.add(s)
                return out, False
            out |= self.first[s]
            if s not in self.nullable:
                return out, False
        return out, True


def closure(g, items):
    """LR(1) closure; items are (rule, dot, lookahead)."""
    result = set(items)
    work = list(items)
    while work:
        rule, dot, la = work.pop()
        rhs = g.rules[rule][1]
        if dot >= len(rhs) or rhs[dot] in g.terminal:
            continue
        first, nullable = g.first_of(rhs[dot + 1:])
        las = first | ({la} if nullable else set())
        for r, (lhs, _) in enumerate(g.rules):
            if lhs != rhs[dot]:
                continue
            for l in las:
                item = (r, 0, l)
                if item not in result:
                    result.add(item)
                    work.append(item)
    return frozenset(result)


def build(g):
    """Canonical LR(1) sets merged by core into LALR(1) states, numbered in discovery order."""
    start = closure(g, {(g.start, 0, None)})
    core = lambda s: frozenset((r, d) for r, d, _ in s)
    states = [start]
    index = {core(start): 0}
    transitions = {}
    work = [0]
    while work:
        i = work.pop(0)
        state = states[i]
        symbols = []
        for r, d, _ in sorted(state, key=lambda x: (x[0], x[1], str(x[2]))):
            rhs = g.rules[r][1]
            if d < len(rhs) and rhs[d] not in symbols:
                symbols.append(rhs[d])
        for sym in symbols:
            moved = closure(g, {(r, d + 1, l) for r, d, l in state if d < len(g.rules[r][1]) and g.rules[r][1][d] == sym})
            c = core(moved)
            if c in index:
                j = index[c]
                merged = states[j] | moved
                if merged != states[j]:
                    states[j] = merged
                    if j not in work:
                        work.append(j)
            else:
                j = len(states)
                states.append(moved)
                index[c] = j
                work.append(j)
            transitions[(i, sym)] = j
    return states, transitions


def tables(g, states, transitions):
    ntok = len(g.tokens)
    action = [[0] * ntok for _ in states]
    default = [-1] * len(states)
    goto = [[-1] * len(g.nonterminals) for _ in states]
    for i, state in enumerate(states):
        reductions = {}
        for r, d, la in state:
            if d == len(g.rules[r][1]):
                reductions.setdefault(r, set()).add(la)
        if len(reductions) > 1:
            raise SystemExit("state %d reduces by more than one rule: %s" % (i, sorted(reductions)))
        for (s, sym), j in transitions.items():
            if s != i:
                continue
            if sym in g.terminal:
                action[i][g.tokens.index(sym)] = j
            else:
                goto[i][g.nonterminals.index(sym)] = j
        if reductions:
            rule = next(iter(reductions))
            for la in reductions[rule]:
                if la is not None and action[i][g.tokens.index(la)] > 0:
                    raise SystemExit("shift/reduce conflict in state %d on %s" % (i, la))
            default[i] = rule
    return action, default, goto


def render(g, states, action, default, goto):
    def row(values):
        return "{" + ", ".join("%d" % v for v in values) + "}"
    lines = [
        "#pragma once",
        "",
        "// Generated by scripts/lalr_tables.py from json_grammar.txt; do not edit. The test",
        "// json_tables_current fails when this file is older than the grammar.",
        "",
        "#include <cstdint>",
        "",
        "// clang-format off",
        "namespace json_tables {",
        "",
        "constexpr int STATE_COUNT = %d;" % len(states),
        "constexpr int TOKEN_COUNT = %d;" % len(g.tokens),
        "constexpr int NONTERMINAL_COUNT = %d;" % len(g.nonterminals),
        "constexpr int RULE_COUNT = %d;" % len(g.rules),
        "constexpr int ACCEPT_RULE = %d;" % g.start,
        "",
        "// Non-terminals: " + ", ".join("%d %s" % (i, n) for i, n in enumerate(g.nonterminals)) + ".",
        "constexpr std::int8_t RULE_LHS[RULE_COUNT] = " + row([g.nonterminals.index(l) if l != "$accept" else -1 for l, _ in g.rules]) + ";",
        "constexpr std::int8_t RULE_LENGTH[RULE_COUNT] = " + row([len(r) for _, r in g.rules]) + ";",
        "",
        "// Shift: the next state; 0: no shift (state 0 is never a shift target).",
        "constexpr std::int8_t SHIFT[STATE_COUNT][TOKEN_COUNT] = {",
    ]
    lines += ["    " + row(a) + "," for a in action]
    lines += [
        "};",
        "",
        "// The rule a state reduces by for every token it cannot shift; -1: none.",
        "constexpr std::int8_t DEFAULT_REDUCE[STATE_COUNT] = " + row(default) + ";",
        "",
        "// The state after a reduction to a non-terminal; -1: none.",
        "constexpr std::int8_t GOTO[STATE_COUNT][NONTERMINAL_COUNT] = {",
    ]
    lines += ["    " + row(gt) + "," for gt in goto]
    lines += ["};", "", "} // namespace json_tables", "// clang-format on", ""]
    return "\n".join(lines)


def main():
    args = [a for a in sys.argv[1:] if a != "--check"]
    check = "--check" in sys.argv[1:]
    if len(args) != 2:
        raise SystemExit(__doc__)
    g = Grammar(*read_grammar(args[0]))
    states, transitions = build(g)
    text = render(g, states, *tables(g, states, transitions))
    if check:
        try:
            current = open(args[1], encoding="utf-8").read()
        except OSError:
            current = ""
        if current != text:
            print("%s is not what %s generates; run scripts/lalr_tables.py" % (args[1], args[0]))
            return 1
        print("%d states, tables current" % len(states))
        return 0
    with open(args[1], "w", encoding="utf-8") as f:
        f.write(text)
    print("%d states written to %s" % (len(states), args[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
