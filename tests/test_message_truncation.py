"""Chat history truncation: turns, groups, the shortening steps, the dictionaries and errors."""

import json
import math

import pytest
from hypothesis import given, settings, strategies as st

import orvane._native as N


def words(n, word="word"):
    """A text of exactly n tokens."""
    text = " ".join([word] * n)
    assert N.count_mirel_tokens(text) == n
    return text


def msg(role, n, **extra):
    return {"role": role, "text": words(n, role), **extra}


def texts(result):
    return [(m["role"], m["text"]) for m in result]


def cut(text, n):
    return N.truncate_mirel_text(text, n, True)


def test_everything_fits_with_json_round_trip():
    messages = [
        {"role": "user", "text": "hi", "name": "ann", "content": "plain \"str\" \\ \n", "unknown": 1,
         "text_baseline": None, "tool_call_id": 5, "function_call": "f", "extra": {1: (1, 2)},
         "reasoning_content": {"why": [None, True, 1.5]}},
        {"role": "system", "text": "rules"},
        {"role": "assistant", "tool_calls": [{"id": "c1", "args": {"x": 1}}], "content": None},
        {"role": "critic", "text": "fine", "name": None, "tool_call_id": "c1"},
    ]
    result = N.truncate_messages(messages, 1000)
    assert result == [
        {"role": "user", "text": "hi", "name": "ann", "content": "plain \"str\" \\ \n", "function_call": "f",
         "extra": {"1": [1, 2]}, "reasoning_content": {"why": [None, True, 1.5]}},
        {"role": "system", "text": "rules"},
        {"role": "assistant", "text": "", "tool_calls": [{"id": "c1", "args": {"x": 1}}]},
        {"role": "critic", "text": "fine", "tool_call_id": "c1"},
    ]
    assert list(result[0]) == ["role", "text", "name", "content", "function_call", "extra", "reasoning_content"]
    assert messages[0]["unknown"] == 1 and "text" not in messages[2]  # the input is untouched
    assert result[0] is not messages[0]


json_values = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats() | st.text(max_size=8),
    lambda children: st.lists(children, max_size=4) | st.tuples(children, children)
    | st.dictionaries(st.text(max_size=4) | st.integers() | st.booleans() | st.none() | st.floats(), children,
                      max_size=4),
    max_leaves=12)


class Number(float):
    pass


@settings(max_examples=300, deadline=None)
@given(json_values)
def test_json_fields_are_their_json_round_trip(value):
    message = {"role": "user", "function_call": value, "tool_calls": [value], "extra": {"v": value},
               "content": value, "reasoning_content": value}
    result = N.truncate_messages([message], 100)[0]
    for key in ("function_call", "tool_calls", "extra", "content", "reasoning_content"):
        if message[key] is None:
            assert key not in result
            continue
        expected = message[key] if isinstance(message[key], str) and key in ("content", "reasoning_content") \
            else json.loads(json.dumps(message[key]))
        assert json.dumps(result[key]) == json.dumps(expected)


def test_json_fields_of_other_types_go_through_the_json_module():
    result = N.truncate_messages([{"role": "user", "extra": {"x": Number(1.5)}, "tool_calls": [math.inf]}], 9)[0]
    assert result["extra"] == {"x": 1.5} and type(result["extra"]["x"]) is float
    assert result["tool_calls"] == [math.inf]
    cyclic = []
    cyclic.append(cyclic)
    with pytest.raises(ValueError, match="Circular reference detected"):
        N.truncate_messages([{"role": "user", "extra": cyclic}], 9)


@pytest.mark.parametrize("max_tokens", [0, 5])
def test_empty_history_and_empty_texts(max_tokens):
    assert N.truncate_messages([], max_tokens) == []
    assert N.truncate_messages([{"role": "user"}], max_tokens) == [{"role": "user", "text": ""}]


def test_whole_oldest_turn_dropped_when_excess_equals_it():
    history = [msg("user", 5), msg("assistant", 5), msg("user", 5), msg("assistant", 5)]
    assert texts(N.truncate_messages(history, 10)) == texts(history[2:])


def test_system_moves_to_front_when_cutting():
    history = [msg("user", 5), msg("system", 2), msg("assistant", 5), msg("user", 5)]
    assert texts(N.truncate_messages(history, 100)) == texts(history)
    assert texts(N.truncate_messages(history, 7)) == [texts(history)[1], texts(history)[3]]


def test_one_message_turn_keeps_head_and_tail():
    history = [msg("user", 10), msg("user", 5), msg("assistant", 5)]
    result = N.truncate_messages(history, 17)
    assert texts(result) == [("user", cut(history[0]["text"], 7))] + texts(history[1:])
    assert "..." in result[0]["text"]


@pytest.mark.parametrize("excess, tool_text", [(4, "omit"), (2, None)])
def test_tool_output_sacrificed_first(excess, tool_text):
    turn = [msg("user", 5), msg("assistant", 5), msg("tool", 4), msg("assistant", 5)]
    history = turn + [msg("user", 3)]
    result = N.truncate_messages(history, 22 - excess)
    expected = texts(history)
    expected[2] = ("tool", tool_text or cut(history[2]["text"], 4 - excess))
    assert texts(result) == expected


@pytest.mark.parametrize("newest", [True, False])
def test_newest_turn_spares_tools_of_its_last_group(newest):
    turn = [msg("user", 5), msg("assistant", 3), msg("tool", 6), msg("assistant", 3), msg("tool", 6)]
    later = [] if newest else [msg("user", 1)]
    result = N.truncate_messages(turn + later, 23 + len(later) - 8)
    if newest:
        # The first tool is omitted, then the middle group [assistant, tool] is dropped.
        assert texts(result) == texts([turn[0], turn[3], turn[4]])
    else:
        assert texts(result) == texts(turn[:2]) + [("tool", "omit"), texts(turn)[3],
                                                   ("tool", cut(turn[4]["text"], 4))] + texts(later)


def test_middle_groups_dropped_until_one_covers_the_excess():
    turn = [msg("user", 5), msg("assistant", 5), msg("critic", 5), msg("assistant", 5)]
    assert texts(N.truncate_messages(turn, 13)) == texts([turn[0], turn[3]])
    assert texts(N.truncate_messages(turn, 18)) == texts([turn[0], turn[2], turn[3]])


@pytest.mark.parametrize("max_tokens, expected", [
    (7, lambda t: [texts(t)[0], ("tool", cut(t[1]["text"], 2))]),
    (3, lambda t: [("user", cut(t[0]["text"], 3)), ("tool", "omit")]),
])
def test_single_group_turn_shortened_and_yielded_once(max_tokens, expected):
    turn = [msg("user", 5), msg("tool", 5)]
    assert texts(N.truncate_messages(turn, max_tokens)) == expected(turn)


def test_chinese_history_is_cut_not_refused():
    sentence = "在检索增强生成中，我们需要把很长的中文对话截断到预算之内，同时保留开头和结尾。"
    history = [{"role": "user", "text": sentence * 20}, {"role": "assistant", "text": "好的😀" * 30},
               {"role": "tool", "text": "工具输出：" + sentence * 10}, {"role": "user", "text": sentence}]
    for budget in range(N.count_mirel_tokens(sentence) + 1, 900, 37):
        result = N.truncate_messages(history, budget)
        assert result[-1]["text"] == sentence
        for message in result:
            message["text"].encode("utf-8")


class Unserialisable:
    pass


@pytest.mark.parametrize("messages, error, message", [
    (({"role": "user"},), TypeError, "'tuple' object is not an instance of 'list'"),
    ([{"role": "user"}, ["role", "user"]], TypeError, "'list' object is not an instance of 'dict'"),
    ([{"text": "hi"}], ValueError, "role missing"),
    ([{"role": None}], TypeError, "'None' is not an instance of 'str'"),
    ([{"role": 3}], TypeError, "'int' object is not an instance of 'str'"),
    ([{"role": "user", "content": {1, 2}}], TypeError, "Object of type set is not JSON serializable"),
    ([{"role": "user", "extra": Unserialisable()}], TypeError,
     "Object of type Unserialisable is not JSON serializable"),
    ([{"role": "system"}, {"role": "user"}, {"role": "system"}], ValueError,
     "The input messages must contain no more than one system message."),
    ([{"role": "system"}, {"role": "assistant", "text": "x"}], ValueError,
     "The input messages must start with a user message."),
    ([{"role": "user", "text": "hello"}], ValueError,
     "The input system has exceed the maximum input context length (0 tokens)"),
])
def test_errors(messages, error, message):
    with pytest.raises(error) as raised:
        N.truncate_messages(messages, 0)
    assert type(raised.value) is error
    assert str(raised.value) == message


def test_system_eating_the_whole_budget():
    history = [{"role": "system", "text": words(9)}, msg("user", 3)]
    with pytest.raises(ValueError, match=r"context length \(8 tokens\)"):
        N.truncate_messages(history, 8)


roles = st.sampled_from(["user", "assistant", "tool", "function", "critic"])
message_texts = st.text(alphabet="ab 字😀.\n", max_size=30)


@settings(max_examples=200, deadline=None)
@given(st.lists(st.tuples(roles, message_texts), min_size=1, max_size=12), message_texts,
       st.integers(1, 60), st.integers(0, 12))
def test_result_within_budget_with_system_and_order_kept(body, system_text, max_tokens, system_at):
    messages = [{"role": "user", "text": body[0][1]}] + [{"role": r, "text": t} for r, t in body[1:]]
    messages.insert(min(system_at, len(messages)), {"role": "system", "text": system_text})
    try:
        result = N.truncate_messages(messages, max_tokens)
    except ValueError as error:
        assert "maximum input context length" in str(error)
        return
    assert result[0]["role"] == "system" or texts(result) == texts(messages)
    # Omitted messages read "omit" but count nothing; everything else is counted.
    counted = sum(N.count_mirel_tokens(m["text"]) for m in result if m["text"] != "omit")
    assert counted <= max_tokens or texts(result) == texts(messages)
    # Order: each kept message comes from a later input message than the previous one.
    rest = [m for m in messages if m["role"] != "system"]
    kept = [m for m in result if m["role"] != "system"]
    cursor = 0
    for message in kept:
        while not (rest[cursor]["role"] == message["role"] and derived(rest[cursor]["text"], message["text"])):
            cursor += 1
        cursor += 1


def derived(original, text):
    """Whether `text` is `original`, its omission, or a head-and-tail cut of it."""
    if text in (original, "omit"):
        return True
    if original.startswith(text):
        return True
    return any(original.startswith(text[:i]) and original.endswith(text[i + 3:])
               for i in range(len(text)) if text.startswith("...", i))
