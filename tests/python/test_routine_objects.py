"""The routine objects: their type, attribute rules, repr and capsules."""

import ctypes

import pytest

import mz

DOCS = {
    "upcase": "upcase = upcase(inchar)\n\nWrapper for ``upcase``.\n\nParameters\n----------\n"
    "inchar : input string(len=1)\n\nReturns\n-------\nupcase : string(len=1)",
    "ignore": "ignore(lun,linexp,isect,chartest)\n\nWrapper for ``ignore``.\n\nParameters\n----------\n"
    "lun : input int\nlinexp : input int\nisect : input int\nchartest : input string(len=-1)",
    "find": "find(lunum,name,lnum,found)\n\nWrapper for ``find``.\n\nParameters\n----------\n"
    "lunum : input int\nname : input string(len=6)\nlnum : input int\nfound : input int",
}

# A scratch routine object for tests that assign attributes: mz.ignore, whose
# dictionary is restored afterwards.
@pytest.fixture
def routine():
    saved = dict(mz.ignore.__dict__)
    yield mz.ignore
    mz.ignore.__dict__.clear()
    mz.ignore.__dict__.update(saved)


def test_type_is_fortran_and_cannot_be_instantiated():
    kind = type(mz.find)
    assert kind.__name__ == "fortran"
    assert all(type(getattr(mz, n)) is kind for n in ("upcase", "ignore", "find", "mz_phenol"))
    with pytest.raises(TypeError):
        kind()
    assert str(mz.find) == repr(mz.find)
    assert mz.find == mz.find and mz.find != mz.ignore
    hash(mz.find)


@pytest.mark.parametrize("name", sorted(DOCS))
def test_doc_is_entry_doc_plus_line_feed_and_cached(name):
    obj = getattr(mz, name)
    assert obj.__doc__ == DOCS[name] + "\n"
    assert obj.__dict__["__doc__"] is obj.__doc__


def test_mz_phenol_doc_lists_all_arguments():
    doc = mz.mz_phenol.__doc__
    assert doc.startswith("mz_phenol(fileid,dynamic,") and doc.endswith("vegfrac : input float\n")
    assert "stgdoy : in/output rank-1 array('i') with bounds (20)\n" in doc
    assert "p3 : in/output rank-0 array(float,'f')\n" in doc
    assert doc.count(" : ") == 38


def test_assigned_doc_and_names_take_precedence(routine):
    routine.__doc__ = "mine"
    assert routine.__doc__ == "mine"
    routine._cpointer = "not a capsule"
    assert routine._cpointer == "not a capsule"


def test_repr_follows_a_str_name(routine):
    assert repr(mz.upcase) == "<fortran upcase>"
    assert repr(routine) == "<fortran object>"
    routine.__name__ = "ignore"
    assert repr(routine) == "<fortran ignore>"
    routine.__name__ = 5
    assert repr(routine) == "<fortran object>"


def test_attribute_assignment_and_deletion(routine):
    with pytest.raises(AttributeError, match="^over-writing fortran routine$"):
        routine.ignore = 1
    routine.find = 1  # another routine's name is an ordinary attribute here
    routine.anything = 1
    assert routine.anything == 1 and routine.__dict__["anything"] == 1
    del routine.anything
    with pytest.raises(AttributeError, match="^delete non-existing fortran attribute$"):
        del routine.anything
    with pytest.raises(AttributeError, match="'fortran' object has no attribute 'anything'"):
        routine.anything


def test_dict_is_own_dictionary():
    assert mz.upcase.__dict__ is mz.upcase.__dict__
    assert set(mz.upcase.__dict__) >= {"_cpointer", "__name__"}
    assert mz.upcase.__dict__["__name__"] == "upcase"


def capsule_address(capsule):
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype, get.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    return get(capsule, None)


def test_cpointer_capsules():
    first = mz.mz_phenol._cpointer
    assert type(first).__name__ == "PyCapsule"
    assert mz.mz_phenol._cpointer is first
    addresses = {capsule_address(getattr(mz, n)._cpointer) for n in ("upcase", "ignore", "find", "mz_phenol")}
    assert len(addresses) == 4 and None not in addresses


def test_upcase_capsule_holds_the_native_upcase_itself():
    # char upcase(const char*, size_t): callable through the capsule's address.
    native = ctypes.CFUNCTYPE(ctypes.c_char, ctypes.c_char_p, ctypes.c_size_t)(
        capsule_address(mz.upcase._cpointer)
    )
    assert native(b"q", 1) == b"Q"
    assert native(b"7", 1) == b"7"
