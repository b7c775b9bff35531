"""Objects as classes of their interfaces: what help(), dir(), inspect and completion read comes
from the type information, and reading it sends nothing to the instrument."""

import inspect
import os
import pydoc
import re
import rlcompleter
import signal
import subprocess
import threading

import pytest

import knlumen
from conftest import running_kninstsim


def test_a_class_per_interface_with_signatures_and_help(widget):
    cls = type(widget)
    assert cls.__name__ == "IKNTestWidget" and issubclass(cls, knlumen.Object)
    assert type(knlumen.Dispatch("KNTest.Widget")) is cls  # one class per interface
    # [in] parameters with their defaults; [out]-only ones left out, [in, out] ones kept.
    assert str(inspect.signature(widget.Greet)) == "(name, greeting='Hello')"
    assert str(inspect.signature(widget.Add)) == "(a, b=1)"
    assert str(inspect.signature(widget.Split)) == "(text)"
    assert str(inspect.signature(widget.Swap)) == "(left, right)"
    assert str(inspect.signature(cls.Greet)) == "(self, name, greeting='Hello')"
    assert widget.Greet.__doc__ == cls.Greet.__doc__ == "Returns greeting, a blank and the name"
    assert isinstance(cls.Count, property) and cls.Count.__doc__ == "Number of pings so far"
    # Calls through the class are the instance's calls.
    assert cls.Add(widget, 2, b=3) == 5 and widget.Add(2) == 3
    page = pydoc.render_doc(widget, renderer=pydoc.plaintext)
    for text in ("class IKNTestWidget", "Greet(self, name, greeting='Hello')",
                 "Returns greeting, a blank and the name", "Count", "Number of pings so far"):
        assert text in page, text


def test_repr_names_the_interface_and_progid(widget, instrument):
    assert repr(widget) == "<knlumen.IKNTestWidget object (KNTest.Widget)>"
    assert re.fullmatch(r"<knlumen\.\w+ object>", repr(instrument.Modules))


def test_version_is_the_projects():
    assert re.fullmatch(r"\d+\.\d+(\.\d+)*", knlumen.__version__)


def test_completion_and_dir_send_no_command(tmp_path):
    with running_kninstsim(tmp_path) as process:
        instrument = knlumen.Dispatch("KNLumen.Instrument")
        instrument.Connect("localhost")
        module = instrument.Modules["A"]
        # The instrument stops answering: a command would now wait for its reply.
        os.kill(process.pid, signal.SIGSTOP)
        found = {}

        def complete():
            completer = rlcompleter.Completer({"module": module})
            words = []
            while (word := completer.complete("module.", len(words))) is not None:
                words.append(word)
            found["words"] = words
            found["dir"] = dir(module)
            found["help"] = pydoc.render_doc(module, renderer=pydoc.plaintext)

        worker = threading.Thread(target=complete, daemon=True)
        worker.start()
        worker.join(timeout=5)
        finished = not worker.is_alive()
        os.kill(process.pid, signal.SIGCONT)
        worker.join(timeout=30)
        assert finished, "completion waited for the instrument"
        assert "module.Name" in found["words"] and "module.Acquisition" in found["words"]
        assert "Name" in found["dir"]
        assert module.Name == "Analyzer<A>"  # the instrument answers again
        instrument.Close()


def test_describe_is_the_command_lines_text(widget):
    program = os.environ.get("KNLUMEN_EXE")
    if not program:
        pytest.skip("KNLUMEN_EXE names no knlumen program")
    listing = subprocess.run([program, "describe", "KNTest.Widget"], capture_output=True,
                             text=True, check=True).stdout
    assert knlumen.describe(widget) == listing
    assert knlumen.describe(widget, "w").startswith("IKNTestWidget {")
    with pytest.raises(TypeError):
        knlumen.describe(42)
