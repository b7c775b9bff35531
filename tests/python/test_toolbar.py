"""The toolbar control's events reach a Python handler by the names its type library declares for
them, with nothing in the module that knows the toolbar. A person loaded into this process
(KN_PERSON_LIBRARY) answers the Connect dialog by opening the sample file and closes any window that
follows."""

import ctypes
import os

import pytest

import knlumen


@pytest.fixture
def person():
    library = os.environ.get("KN_PERSON_LIBRARY")
    if not library:
        pytest.skip("KN_PERSON_LIBRARY names no person for the dialogs")
    return ctypes.CDLL(library)


def test_connecting_the_toolbar_to_a_file_fires_connected_to_file(person, sample_file,
                                                                 monkeypatch):
    monkeypatch.setenv("KN_UI_LOG", "1")  # any message box is a line on stderr, not a window
    toolbar = knlumen.Dispatch("KNLumenDataCtl.KNLumenData")
    received = []

    class Handler:
        def OnConnectedToInstrument(self):
            received.append("instrument")

        def OnConnectedToFile(self):
            received.append("file")

    with knlumen.WithEvents(toolbar, Handler):
        person.kn_person_open_file(sample_file.encode())
        toolbar.ShowConnect()
        acted = person.kn_person_leave()
    assert acted >= 1  # the Connect dialog (Get Data, without a workbook, only says so)
    assert received == ["file"]
    assert toolbar.IsFileConnected
