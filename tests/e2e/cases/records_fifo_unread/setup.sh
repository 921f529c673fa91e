#!/usr/bin/env bash
mkfifo records.fifo
