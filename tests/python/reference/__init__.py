"""Readable reference implementations used as test oracles."""
