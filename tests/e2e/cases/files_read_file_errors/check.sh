#!/usr/bin/env bash
[ ! -e beyond.hex ] && [ ! -e nodir ]
